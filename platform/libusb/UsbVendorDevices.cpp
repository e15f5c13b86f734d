/*
 * Finds the USB devices that have a vendor-specific interface with a bulk OUT endpoint, and gives
 * each one a path made from its place on the bus. ListVendorDevices walks libusb's device list,
 * tests each device's configuration through FindVendorInterface, and returns the matches sorted,
 * each with its own device reference.
 */
#include "platform/libusb/UsbVendorDevices.h"

#include <algorithm>
#include <array>
#include <tuple>

namespace {

constexpr std::uint8_t kVendorSpecificClass = 0xFF;

// A device that is not configured has no active descriptor, so the first configuration stands in
// for it. The result is null when neither can be read.
LibusbConfigPtr ReadConfiguration(libusb_device* device) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != LIBUSB_SUCCESS || config == nullptr) {
    config = nullptr;
    if (libusb_get_config_descriptor(device, 0, &config) != LIBUSB_SUCCESS) config = nullptr;
  }
  return LibusbConfigPtr(config);
}

}  // namespace

// The first matching interface wins, judged by its alternate setting 0 alone; *found is written
// only on success.
bool FindVendorInterfaceIn(const libusb_config_descriptor& config, VendorInterface* found) {
  if (config.interface == nullptr) return false;
  for (int i = 0; i < config.bNumInterfaces; ++i) {
    const libusb_interface& iface = config.interface[i];
    if (iface.num_altsetting < 1 || iface.altsetting == nullptr) continue;
    const libusb_interface_descriptor& alt = iface.altsetting[0];
    if (alt.bInterfaceClass != kVendorSpecificClass) continue;
    VendorInterface candidate;
    candidate.number = alt.bInterfaceNumber;
    for (int e = 0; e < alt.bNumEndpoints && alt.endpoint != nullptr; ++e) {
      const libusb_endpoint_descriptor& ep = alt.endpoint[e];
      const bool out = (ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_OUT;
      const bool bulk = (ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK;
      // Descriptor order is kept because a bulk request's pipe selector counts from 1 in this
      // list: with endpoints 0x81, 0x02 and 0x03 the list is {0x02, 0x03}, and pipe 2 means 0x03.
      if (out && bulk) candidate.bulkOut.push_back(ep.bEndpointAddress);
    }
    if (!candidate.bulkOut.empty()) {
      *found = std::move(candidate);
      return true;
    }
  }
  return false;
}

bool FindVendorInterface(libusb_device* device, VendorInterface* found) {
  LibusbConfigPtr config = ReadConfiguration(device);
  return config && FindVendorInterfaceIn(*config, found);
}

// Bus 1 with ports {1, 4} gives "usb:1-1.4"; the part after "usb:" serves as the kernel name in
// the registry lookup.
std::string UsbPortPathText(std::uint8_t bus, const std::vector<std::uint8_t>& ports) {
  std::string text = "usb:" + std::to_string(bus);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    text += (i == 0 ? '-' : '.');
    text += std::to_string(ports[i]);
  }
  return text;
}

std::vector<UsbVendorDevice> ListVendorDevices(libusb_context* context) {
  std::vector<UsbVendorDevice> found;
  if (context == nullptr) return found;
  libusb_device** raw = nullptr;
  const ssize_t count = libusb_get_device_list(context, &raw);
  if (count < 0) return found;
  LibusbDeviceListPtr list(raw);
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device* device = raw[i];
    VendorInterface vendor;
    if (!FindVendorInterface(device, &vendor)) continue;
    std::array<std::uint8_t, 8> ports{};  // USB 3 allows seven tiers below the root
    const int depth = libusb_get_port_numbers(device, ports.data(), static_cast<int>(ports.size()));
    if (depth < 0) continue;
    UsbVendorDevice entry;
    // The list drops its references when it is freed on return, so a kept device needs its own.
    entry.device = RefDevice(device);
    entry.bus = libusb_get_bus_number(device);
    entry.ports.assign(ports.begin(), ports.begin() + depth);
    entry.path = UsbPortPathText(entry.bus, entry.ports);
    entry.vendor = std::move(vendor);
    found.push_back(std::move(entry));
  }
  // Ports compare as numbers, so 1-1.2 comes before 1-1.10, which sorting by path text would
  // reverse.
  std::sort(found.begin(), found.end(), [](const UsbVendorDevice& a, const UsbVendorDevice& b) {
    return std::tie(a.bus, a.ports) < std::tie(b.bus, b.ports);
  });
  return found;
}
