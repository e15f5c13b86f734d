/*
 * Turns one environment variable into a checked device count and fills a SimPlatform with that
 * many devices. Each device has its own firmware, and a path and serial number made from its
 * index, while all share the caller's clock.
 */
#include "devices/SimDevices.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "devices/DeviceChoice.h"
#include "sim/SimPlatform.h"

SimDeviceCount SimDevicesFromEnvironment(std::uint32_t fallback) {
  SimDeviceCount result;
  const char* text = std::getenv(kSimDevicesVariable);
  if (text == nullptr) {
    result.count = fallback;
    return result;
  }
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  // strtoul would skip leading blanks and accept a sign, turning "-1" into a huge number, so the
  // first character must be a digit. A variable set to an empty text fails here too.
  const bool digits = *text >= '0' && *text <= '9';
  if (!digits || errno != 0 || *end != '\0' || value < 1 || value > kMaxSimDevices) {
    result.error = std::string(kSimDevicesVariable) + " must be a number from 1 to " +
                   std::to_string(kMaxSimDevices) + ", not '" + text + "'";
    return result;
  }
  result.count = static_cast<std::uint32_t>(value);
  return result;
}

std::string SimSerialNumber(std::uint32_t index) {
  if (index == 0) return "A1B2C3";
  char serial[16];
  // The number is one above the index: index 1 gives SIM0002.
  std::snprintf(serial, sizeof serial, "SIM%04u", static_cast<unsigned>(index + 1));
  return serial;
}

void AddSimDevices(SimPlatform& sim, Clock& clock, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    SimDeviceSpec spec;
    spec.path = "\\\\?\\sim#vela#" + std::to_string(i);
    spec.firmware = std::make_shared<BootloaderFirmware>(clock);
    spec.firmware->SetDetails(BootloaderFirmware::DetailsWithSerial(SimSerialNumber(i)));
    sim.AddDevice(std::move(spec));
  }
}
