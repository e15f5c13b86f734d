#pragma once

#include <libusb.h>

#include <optional>
#include <string>

// Where the text compared with the bootloader's description comes from: the
// USB product string, read without opening the device where the system keeps
// a device registry (the kernel's sysfs `product` attribute on Linux), or
// from the device itself (its string descriptor) elsewhere.
enum class ProductSource {
  kDeviceRegistry,    // sysfs through libudev; no open, no permission needed
  kStringDescriptor,  // libusb_open and a string descriptor read
};

ProductSource DefaultProductSource();

struct ProductRead {
  std::optional<std::string> product;  // empty when it cannot be read
  bool accessDenied = false;           // the device could not be opened for lack of permission
};

// The product string of the device whose kernel name is sysname ("1-1.4").
ProductRead ReadProductString(ProductSource source, libusb_device* device,
                              const std::string& sysname);
