// SetThreadExecutionState: the system stays awake while the calling thread's
// request holds ES_SYSTEM_REQUIRED with ES_CONTINUOUS, until it is reset.

#include <windows.h>

#include "platform/SleepInhibitor.h"

namespace {

class ExecutionStateInhibition final : public SleepInhibition {
 public:
  ~ExecutionStateInhibition() override { SetThreadExecutionState(ES_CONTINUOUS); }
};

class ExecutionStateSleepInhibitor final : public SleepInhibitor {
 public:
  std::unique_ptr<SleepInhibition> Acquire() override {
    if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) {
      return std::make_unique<SleepInhibition>();
    }
    return std::make_unique<ExecutionStateInhibition>();
  }
};

}  // namespace

SleepInhibitor& SystemSleepInhibitor() {
  static ExecutionStateSleepInhibitor inhibitor;
  return inhibitor;
}
