// Systems without a way to hold off a suspend that this build knows of.

#include "platform/SleepInhibitor.h"

namespace {

class NoSleepInhibitor final : public SleepInhibitor {
 public:
  std::unique_ptr<SleepInhibition> Acquire() override {
    return std::make_unique<SleepInhibition>();
  }
};

}  // namespace

SleepInhibitor& SystemSleepInhibitor() {
  static NoSleepInhibitor inhibitor;
  return inhibitor;
}
