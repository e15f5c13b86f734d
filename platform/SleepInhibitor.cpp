#include "platform/SleepInhibitor.h"

#include <atomic>

namespace {

std::atomic<SleepInhibitor*> g_active{nullptr};

}  // namespace

SleepInhibitor& ActiveSleepInhibitor() {
  SleepInhibitor* active = g_active.load(std::memory_order_acquire);
  return active != nullptr ? *active : SystemSleepInhibitor();
}

void SetActiveSleepInhibitor(SleepInhibitor* inhibitor) {
  g_active.store(inhibitor, std::memory_order_release);
}
