#include "platform/RealPlatform.h"
#include "platform/libusb/LibusbPlatform.h"

// Linux (and other libusb hosts): the device is driven from user space.
std::unique_ptr<DevicePlatform> MakeRealPlatform() {
  return std::make_unique<LibusbPlatform>();
}
