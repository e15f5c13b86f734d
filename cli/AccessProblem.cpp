/*
 * Asks a libusb platform for its last permission problem; any other platform gives an empty text.
 */
#include "cli/AccessProblem.h"

#if defined(VELA_HAS_LIBUSB_PLATFORM)
#include "platform/libusb/LibusbPlatform.h"
#endif

std::string DeviceAccessProblem(DevicePlatform& platform) {
#if defined(VELA_HAS_LIBUSB_PLATFORM)
  if (auto* usb = dynamic_cast<LibusbPlatform*>(&platform)) return usb->LastPermissionProblem();
#else
  (void)platform;
#endif
  return {};
}
