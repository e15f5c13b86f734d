#pragma once

#include <libusb.h>

#include <cstdint>
#include <vector>

// Where a device's vendor-specific interface and its bulk OUT endpoints are.
struct VendorInterface {
  int number = -1;
  std::vector<std::uint8_t> bulkOut;  // endpoint addresses in descriptor order
};

// The first interface of class 0xFF (alternate setting 0) with a bulk OUT
// endpoint in a configuration as libusb parsed it from the device's
// configuration descriptor. False, and *found untouched, when it has none.
// Takes any field values libusb may hand over (counts are those of the arrays).
bool FindVendorInterfaceIn(const libusb_config_descriptor& config, VendorInterface* found);
