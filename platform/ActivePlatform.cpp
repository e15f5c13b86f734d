// The process's choice of realisation (ActivePlatform, platform/DevicePlatform.h),
// apart from the seam itself: only here is the empty bus the default.
#include <atomic>

#include "platform/DevicePlatform.h"
#include "platform/NoDevicePlatform.h"

namespace {
std::atomic<DevicePlatform*> g_activePlatform{nullptr};
}  // namespace

DevicePlatform& ActivePlatform() {
  static NoDevicePlatform none;
  DevicePlatform* p = g_activePlatform.load(std::memory_order_acquire);
  return p != nullptr ? *p : none;
}

void SetActivePlatform(DevicePlatform* platform) {
  g_activePlatform.store(platform, std::memory_order_release);
}
