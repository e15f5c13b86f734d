/*
 * Hands out the installed platform, or a shared NoDevicePlatform built on first need; whoever
 * installs one keeps ownership of it.
 */
#include "platform/DevicePlatform.h"

#include <atomic>

#include "platform/NoDevicePlatform.h"

namespace {
std::atomic<DevicePlatform*> g_active{nullptr};
}  // namespace

DevicePlatform& ActivePlatform() {
  static NoDevicePlatform none;
  DevicePlatform* p = g_active.load(std::memory_order_acquire);
  return p != nullptr ? *p : none;
}

void SetActivePlatform(DevicePlatform* platform) {
  g_active.store(platform, std::memory_order_release);
}
