/*
 * Provides one platform to list devices on and one for each job. When simulating, both are the
 * same shared bus, so jobs act on the very devices the watcher lists; otherwise each job gets a
 * new real platform.
 */
#include "devices/StationDevices.h"

#include <string>

#include "devices/SimDevices.h"
#include "platform/Clock.h"
#include "platform/RealPlatform.h"
#include "sim/SimPlatform.h"

namespace {

constexpr std::uint32_t kDefaultSimDevices = 4;

std::shared_ptr<DevicePlatform> MakeSimulatedBus(std::uint32_t count) {
  auto sim = std::make_shared<SimPlatform>(SystemClock());
  AddSimDevices(*sim, SystemClock(), count);
  sim->SetRequestLatencyMs(SimLatencyFromEnvironment().value_or(1));
  return sim;
}

}  // namespace

StationDevices::StationDevices(bool simulate) : simulate_(simulate) {
  if (!simulate) {
    watcher_ = std::shared_ptr<DevicePlatform>(MakeRealPlatform());
    return;
  }
  const SimDeviceCount devices = SimDevicesFromEnvironment(kDefaultSimDevices);
  error_ = devices.error;
  // An unusable count leaves watcher_ null, and Watcher() dereferences it without a test, so
  // Error() has to be checked first.
  if (error_.empty()) watcher_ = MakeSimulatedBus(devices.count);
}
StationDevices::~StationDevices() = default;

DevicePlatform& StationDevices::Watcher() {
  return *watcher_;
}

std::shared_ptr<DevicePlatform> StationDevices::PlatformForJob() {
  if (simulate_) return watcher_;
  return std::shared_ptr<DevicePlatform>(MakeRealPlatform());
}
