#pragma once

#include <cstdint>
#include <string>

class Clock;
class SimPlatform;

// The simulated bus every command builds on --simulate, from one reading of
// kSimDevicesVariable (devices/DeviceChoice.h): 1 to kMaxSimDevices devices
// at "\\?\sim#vela#0", "\\?\sim#vela#1", ...; the first is the demo device
// (serial number A1B2C3), the others the same with serial numbers SIM0002,
// SIM0003, .... Meant for tests of several devices side by side; each
// process has devices of its own.
inline constexpr std::uint32_t kMaxSimDevices = 32;

struct SimDeviceCount {
  std::uint32_t count = 0;
  std::string error;  // not empty: the value is unusable (a usage error), and why
};

// The count the variable asks for; fallback when it is unset.
SimDeviceCount SimDevicesFromEnvironment(std::uint32_t fallback);

// The serial number of the simulated device at index.
std::string SimSerialNumber(std::uint32_t index);

// Puts count devices on sim, as above.
void AddSimDevices(SimPlatform& sim, Clock& clock, std::uint32_t count);
