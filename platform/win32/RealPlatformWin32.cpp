#include "platform/RealPlatform.h"
#include "platform/win32/Win32DevicePlatform.h"

// The Windows build talks to the driver through SetupAPI and DeviceIoControl.
std::unique_ptr<DevicePlatform> MakeRealPlatform() {
  return std::make_unique<Win32DevicePlatform>();
}

std::string RealPlatformAccessHint(const std::string&) {
  return {};
}
