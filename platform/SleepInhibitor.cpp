/*
 * Selects the inhibitor through one atomic, non-owning pointer; null means the system's, so an
 * installed object must outlive its use.
 */
#include "platform/SleepInhibitor.h"

#include <atomic>

namespace {

std::atomic<SleepInhibitor*> g_activeInhibitor{nullptr};

}  // namespace

SleepInhibitor& ActiveSleepInhibitor() {
  SleepInhibitor* active = g_activeInhibitor.load(std::memory_order_acquire);
  return active != nullptr ? *active : SystemSleepInhibitor();
}

void SetActiveSleepInhibitor(SleepInhibitor* inhibitor) {
  g_activeInhibitor.store(inhibitor, std::memory_order_release);
}
