#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "devices/DeviceChoice.h"
#include "platform/DevicePlatform.h"

// The bus of a station: the build's real platform, or the built-in simulated
// bus on --simulate, with kSimDevicesVariable (devices/DeviceChoice.h) devices
// on it: 4 unless it says otherwise, at most 32 (a station is for many), each
// with a serial of its own ("SIM0001", ...).

// How many simulated devices kSimDevicesVariable asks a station for, if it
// holds a number from 1 to 32.
std::optional<std::uint32_t> StationSimDevicesFromEnvironment();

class StationDevices {
 public:
  explicit StationDevices(bool simulate);
  ~StationDevices();
  StationDevices(const StationDevices&) = delete;
  StationDevices& operator=(const StationDevices&) = delete;

  // The platform the station lists the devices on.
  DevicePlatform& Watcher();
  // The platform one job's requests go to: the simulated bus itself (it serves
  // several threads), or a fresh instance of the real platform, so that no two
  // jobs share one instance's handles.
  std::shared_ptr<DevicePlatform> PlatformForJob();

 private:
  bool simulate_;
  std::shared_ptr<DevicePlatform> watcher_;
};
