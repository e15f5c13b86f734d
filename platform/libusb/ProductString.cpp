/*
 * Reads a USB device's product string by one of two routes and returns it with a flag for refused
 * access. ReadProductString picks the route from the source it is given: on Linux the registry
 * route looks the device up by its kernel name and never opens it, while otherwise the libusb
 * route opens the device for the length of one read.
 */
#include "platform/libusb/ProductString.h"

#include <array>
#include <memory>

#include "platform/libusb/LibusbHandles.h"

#if defined(__linux__)
#include "platform/libusb/UdevHandles.h"
#endif

namespace {

#if defined(__linux__)
std::optional<std::string> ReadFromRegistry(const std::string& sysname) {
  UdevContext context(udev_new());
  if (!context) return std::nullopt;
  UdevDevice device(udev_device_new_from_subsystem_sysname(context.get(), "usb", sysname.c_str()));
  if (!device) return std::nullopt;
  // libudev drops the attribute's trailing newline only; blanks stay, so a
  // description with a trailing blank keeps it and does not match.
  const char* product = udev_device_get_sysattr_value(device.get(), "product");
  if (product == nullptr) return std::nullopt;
  // The text belongs to the udev device, which is released on return, so the caller gets a copy.
  return std::string(product);
}
#endif

ProductRead ReadFromDevice(libusb_device* device) {
  ProductRead result;
  libusb_device_descriptor descriptor{};
  // Index 0 means that the device has no product string, so it is not opened at all.
  if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS ||
      descriptor.iProduct == 0) {
    return result;
  }
  libusb_device_handle* raw = nullptr;
  const int opened = libusb_open(device, &raw);
  if (opened != LIBUSB_SUCCESS) {
    // Only a permission error sets the flag; after other open failures the product is merely
    // missing.
    result.accessDenied = opened == LIBUSB_ERROR_ACCESS;
    return result;
  }
  LibusbHandlePtr handle(raw);
  std::array<unsigned char, 256> text{};
  const int length = libusb_get_string_descriptor_ascii(handle.get(), descriptor.iProduct,
                                                        text.data(), static_cast<int>(text.size()));
  if (length < 0) return result;
  result.product =
      std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length));
  return result;
}

}  // namespace

ProductSource DefaultProductSource() {
#if defined(__linux__)
  return ProductSource::kDeviceRegistry;
#else
  return ProductSource::kStringDescriptor;
#endif
}

ProductRead ReadProductString(ProductSource source, libusb_device* device,
                              const std::string& sysname) {
#if defined(__linux__)
  if (source == ProductSource::kDeviceRegistry) {
    ProductRead result;
    result.product = ReadFromRegistry(sysname);
    return result;
  }
#else
  (void)sysname;
#endif
  (void)source;
  return ReadFromDevice(device);
}
