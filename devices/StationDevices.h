#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "devices/DeviceChoice.h"
#include "platform/DevicePlatform.h"

// The bus of a station: the build's real platform, or the built-in simulated
// bus on --simulate (devices/SimDevices.h), with 4 devices unless
// kSimDevicesVariable says otherwise.

class StationDevices {
 public:
  explicit StationDevices(bool simulate);
  // Not empty when the bus cannot be had (an unusable kSimDevicesVariable):
  // why. Nothing else may be called then.
  const std::string& Error() const { return error_; }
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
  std::string error_;
  std::shared_ptr<DevicePlatform> watcher_;
};
