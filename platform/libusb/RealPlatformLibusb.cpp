/*
 * Supplies the program's device platform as a LibusbPlatform with its default description source,
 * and words the advice shown when USB access is denied.
 */
#include "platform/RealPlatform.h"
#include "platform/libusb/LibusbPlatform.h"

// Linux (and other libusb hosts): the device is driven from user space.
std::unique_ptr<DevicePlatform> MakeRealPlatform() {
  return std::make_unique<LibusbPlatform>();
}

// Takes the rule's name from LibusbPlatform, so both install methods name the same file.
std::string RealPlatformAccessHint(const std::string& path) {
  const std::string rule = LibusbPlatform::kUdevRuleName;
  return "permission denied on USB device " + path +
         " (libusb_open: LIBUSB_ERROR_ACCESS). Install the udev rule " + rule +
         " as root: 'cmake --build <build folder> --target udev-install', or copy udev/" + rule +
         " to /etc/udev/rules.d/ and run 'udevadm control --reload-rules && udevadm trigger'; "
         "then unplug the device and plug it in again.";
}
