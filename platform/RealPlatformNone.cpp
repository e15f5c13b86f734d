#include "platform/NoDevicePlatform.h"
#include "platform/RealPlatform.h"

// A build without a hardware realisation: every search finds nothing.
std::unique_ptr<DevicePlatform> MakeRealPlatform() {
  return std::make_unique<NoDevicePlatform>();
}

std::string RealPlatformAccessHint(const std::string&) {
  return {};
}
