#include "platform/RealPlatform.h"
#include "platform/win32/Win32DevicePlatform.h"

// The Windows build talks to the driver through SetupAPI and DeviceIoControl.
std::unique_ptr<DevicePlatform> MakeRealPlatform() {
  return std::make_unique<Win32DevicePlatform>();
}

// Windows refuses an open of the device for lack of rights only while another
// program holds it: the driver lets one program at a time have it.
std::string RealPlatformAccessHint(const std::string& path) {
  return path +
         " is open in another program (the device's driver lets one program at a time "
         "open it): close that program, then try again.";
}
