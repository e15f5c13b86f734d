/*
 * Builds either the real platform or a simulated bus whose device count can come from the
 * environment. In simulation the watcher and every job share one bus object, so a job acts on the
 * same devices the station lists. Otherwise the watcher keeps one platform and each job gets a new
 * one.
 */
#include "devices/StationDevices.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Clock.h"
#include "platform/RealPlatform.h"
#include "sim/SimPlatform.h"

namespace {

constexpr std::uint32_t kDefaultSimDevices = 4;
constexpr std::uint32_t kMaxSimDevices = 32;

std::shared_ptr<DevicePlatform> MakeSimulatedBus() {
  auto sim = std::make_shared<SimPlatform>(SystemClock());
  const std::uint32_t n = StationSimDevicesFromEnvironment().value_or(kDefaultSimDevices);
  for (std::uint32_t i = 0; i < n; ++i) {
    SimDeviceSpec spec;
    spec.path = "\\\\?\\sim#vela#" + std::to_string(i);
    spec.firmware = std::make_shared<BootloaderFirmware>(SystemClock());
    char serial[16];
    // Serials count from 1 while paths count from 0: the path ending in "#0" belongs to SIM0001.
    std::snprintf(serial, sizeof serial, "SIM%04u", static_cast<unsigned>(i + 1));
    spec.firmware->SetDetails(BootloaderFirmware::DetailsWithSerial(serial));
    sim->AddDevice(spec);
  }
  sim->SetRequestLatencyMs(SimLatencyFromEnvironment().value_or(1));
  return sim;
}

}  // namespace

std::optional<std::uint32_t> StationSimDevicesFromEnvironment() {
  const char* text = std::getenv(kSimDevicesVariable);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  // strtoul sets errno on overflow but does not clear it, so an older error would otherwise refuse
  // a good number.
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  // Out of range is not clamped: "33" gives nullopt, and the bus then gets its default of 4. "8x"
  // stops at the x, and "-1" wraps to a huge value above the limit.
  if (errno != 0 || *end != '\0' || value < 1 || value > kMaxSimDevices) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

StationDevices::StationDevices(bool simulate)
    : simulate_(simulate),
      watcher_(simulate ? MakeSimulatedBus()
                        : std::shared_ptr<DevicePlatform>(MakeRealPlatform())) {}

StationDevices::~StationDevices() = default;

DevicePlatform& StationDevices::Watcher() {
  return *watcher_;
}

std::shared_ptr<DevicePlatform> StationDevices::PlatformForJob() {
  if (simulate_) return watcher_;
  return std::shared_ptr<DevicePlatform>(MakeRealPlatform());
}
