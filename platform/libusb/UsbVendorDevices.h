#pragma once

#include <libusb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/libusb/LibusbHandles.h"
#include "platform/libusb/VendorInterface.h"

// A present USB device that has a vendor-specific interface (class 0xFF) with
// at least one bulk OUT endpoint: the stand-in, on hosts without our driver,
// for a device published under the driver's interface class.
struct UsbVendorDevice {
  LibusbDevicePtr device;
  std::uint8_t bus = 0;
  std::vector<std::uint8_t> ports;  // port path from the root hub
  std::string path;                 // "usb:<bus>-<port>.<port>..."
  VendorInterface vendor;
};

// The first interface of class 0xFF (alternate setting 0) with a bulk OUT
// endpoint, in the active configuration (the first one when the device is not
// configured yet). False when the device has none.
bool FindVendorInterface(libusb_device* device, VendorInterface* found);

// The stable text that names a device by bus and port path, e.g. "usb:1-1.4".
// It is also the device's name in the kernel's device registry without "usb:".
std::string UsbPortPathText(std::uint8_t bus, const std::vector<std::uint8_t>& ports);

// The present vendor devices, ordered by bus, then port path (port numbers
// compared one by one, a parent before its children). Empty when libusb cannot
// list the bus.
std::vector<UsbVendorDevice> ListVendorDevices(libusb_context* context);
