// The libusb realisation's reading of a configuration descriptor: any
// interfaces, alternate settings and endpoints libusb can hand over, with any
// field values. The vendor interface found (or none) must be exactly the first
// class-0xFF interface whose first alternate setting has a bulk OUT endpoint,
// with all of that setting's bulk OUT endpoints in descriptor order.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "platform/libusb/VendorInterface.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// A configuration laid out as libusb lays out a parsed one: every count is the
// length of its array.
struct Configuration {
  std::vector<std::vector<libusb_endpoint_descriptor>> endpoints;  // per setting
  std::vector<std::vector<libusb_interface_descriptor>> settings;  // per interface
  std::vector<libusb_interface> interfaces;
  libusb_config_descriptor config{};
};

void Decode(FuzzedDataProvider& input, Configuration& c) {
  const int interfaceCount = input.ConsumeIntegralInRange<int>(0, 8);
  c.settings.resize(static_cast<std::size_t>(interfaceCount));
  for (auto& settings : c.settings) {
    settings.resize(input.ConsumeIntegralInRange<std::size_t>(0, 3));
    for (libusb_interface_descriptor& alt : settings) {
      alt.bLength = LIBUSB_DT_INTERFACE_SIZE;
      alt.bDescriptorType = LIBUSB_DT_INTERFACE;
      alt.bInterfaceNumber = input.ConsumeIntegral<std::uint8_t>();
      alt.bAlternateSetting = input.ConsumeIntegral<std::uint8_t>();
      alt.bInterfaceClass = input.ConsumeBool() ? 0xFF : input.ConsumeIntegral<std::uint8_t>();
      alt.bInterfaceSubClass = input.ConsumeIntegral<std::uint8_t>();
      alt.bInterfaceProtocol = input.ConsumeIntegral<std::uint8_t>();
      std::vector<libusb_endpoint_descriptor>& eps =
          c.endpoints.emplace_back(input.ConsumeIntegralInRange<std::size_t>(0, 32));
      for (libusb_endpoint_descriptor& ep : eps) {
        ep.bLength = LIBUSB_DT_ENDPOINT_SIZE;
        ep.bDescriptorType = LIBUSB_DT_ENDPOINT;
        ep.bEndpointAddress = input.ConsumeIntegral<std::uint8_t>();
        ep.bmAttributes = input.ConsumeIntegral<std::uint8_t>();
        ep.wMaxPacketSize = input.ConsumeIntegral<std::uint16_t>();
      }
      alt.bNumEndpoints = static_cast<std::uint8_t>(eps.size());
    }
  }
  // Pointers only once every vector has its final size.
  std::size_t next = 0;
  for (auto& settings : c.settings) {
    for (libusb_interface_descriptor& alt : settings) {
      std::vector<libusb_endpoint_descriptor>& eps = c.endpoints[next++];
      alt.endpoint = eps.empty() ? nullptr : eps.data();
    }
    libusb_interface& iface = c.interfaces.emplace_back();
    iface.altsetting = settings.empty() ? nullptr : settings.data();
    iface.num_altsetting = static_cast<int>(settings.size());
  }
  c.config.bLength = LIBUSB_DT_CONFIG_SIZE;
  c.config.bDescriptorType = LIBUSB_DT_CONFIG;
  c.config.bNumInterfaces = static_cast<std::uint8_t>(c.interfaces.size());
  c.config.bConfigurationValue = input.ConsumeIntegral<std::uint8_t>();
  c.config.interface = c.interfaces.empty() ? nullptr : c.interfaces.data();
}

bool IsBulkOut(const libusb_endpoint_descriptor& ep) {
  return (ep.bEndpointAddress & 0x80) == 0 && (ep.bmAttributes & 0x03) == 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  Configuration c;
  Decode(input, c);

  VendorInterface found;
  found.number = -2;
  const bool ok = FindVendorInterfaceIn(c.config, &found);

  // The expected answer, walked in the simplest way.
  const libusb_interface_descriptor* expected = nullptr;
  std::vector<std::uint8_t> expectedOut;
  for (const auto& settings : c.settings) {
    if (settings.empty() || settings[0].bInterfaceClass != 0xFF) continue;
    std::vector<std::uint8_t> out;
    for (int e = 0; e < settings[0].bNumEndpoints; ++e) {
      if (IsBulkOut(settings[0].endpoint[e]))
        out.push_back(settings[0].endpoint[e].bEndpointAddress);
    }
    if (!out.empty()) {
      expected = &settings[0];
      expectedOut = out;
      break;
    }
  }
  FUZZ_REQUIRE(ok == (expected != nullptr), "found exactly when there is a vendor bulk OUT");
  if (ok) {
    FUZZ_REQUIRE(found.number == expected->bInterfaceNumber, "the first such interface");
    FUZZ_REQUIRE(found.bulkOut == expectedOut, "all its bulk OUT endpoints, in order");
  } else {
    FUZZ_REQUIRE(found.number == -2 && found.bulkOut.empty(), "nothing written when none");
  }
  return 0;
}
