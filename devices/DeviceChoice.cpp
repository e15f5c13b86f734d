/*
 * Hands SessionTap::Open a factory for the real or the simulated platform and installs the
 * platform the tap exposes as the active one. Two environment variables shape the simulated
 * device. A failure leaves tap_ null with the reason in error_; FinishSession and the access hints
 * check for that null, Platform() does not.
 */
#include "devices/DeviceChoice.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bootloader/Requests.h"
#include "devices/SimDevices.h"
#include "platform/Clock.h"
#include "platform/RealPlatform.h"
#include "sim/BootloaderFirmware.h"
#include "sim/SimPlatform.h"
#include "transport/Discovery.h"

bool WantsSimulatedDevice(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && std::strcmp(argv[i], kSimulateOption) == 0) return true;
  }
  return false;
}

std::optional<std::uint32_t> SimLatencyFromEnvironment() {
  const char* text = std::getenv(kSimLatencyVariable);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  // The end check refuses trailing text such as "5ms", and a text without digits, where end stays
  // at the start. 60000 is the highest latency taken.
  if (errno != 0 || *end != '\0' || value > 60000) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

namespace {

std::unique_ptr<SimPlatform> MakeSimulatedDevice(std::uint32_t count) {
  auto sim = std::make_unique<SimPlatform>(SystemClock());
  AddSimDevices(*sim, SystemClock(), count);
  sim->SetRequestLatencyMs(1);
  // The optional is tested, not the number in it, so a latency of 0 also replaces the default of 1
  // ms.
  if (const std::optional<std::uint32_t> latency = SimLatencyFromEnvironment()) {
    sim->SetRequestLatencyMs(*latency);
  }
  return sim;
}

}  // namespace

ChosenDevice::ChosenDevice(bool simulate) : ChosenDevice(simulate, SessionTapOptions{}) {}

ChosenDevice::ChosenDevice(bool simulate, SessionTapOptions tap) : simulate_(simulate) {
  // The connection number comes from the clock, so it differs on every run.
  tap.runTimeValueRequests = {reqConnect};
  // Without simulate the variable is not read, so a bad value in it cannot stop a run on real
  // hardware.
  const SimDeviceCount devices = simulate ? SimDevicesFromEnvironment(1) : SimDeviceCount{1, {}};
  if (!devices.error.empty()) {
    error_ = devices.error;
    return;
  }
  const auto makeDevice = [this, simulate, devices]() -> std::unique_ptr<DevicePlatform> {
    if (!simulate) return MakeRealPlatform();
    std::unique_ptr<SimPlatform> sim = MakeSimulatedDevice(devices.count);
    // A plain pointer into the platform handed over on the next line. It stays null when the
    // factory is not run or builds the real platform, and KnownFlashSize then gives nullopt.
    simulatedFirmware_ = &sim->Firmware(0);
    return sim;
  };
  tap_ = SessionTap::Open(tap, makeDevice, &error_);
  if (tap_) SetActivePlatform(&tap_->Platform());
}

ChosenDevice::~ChosenDevice() {
  // Runs before the members are destroyed, so the active platform is unset while tap_ still
  // exists. Without a tap none was installed.
  if (tap_) SetActivePlatform(nullptr);
}

std::optional<SessionTap::Problem> ChosenDevice::FinishSession() {
  return tap_ ? tap_->FinishSession() : std::nullopt;
}

std::string ChosenDevice::AccessHint() const {
  const std::string denied = LastDeniedDevicePath();
  return denied.empty() ? std::string() : AccessHintFor(denied);
}

std::string ChosenDevice::AccessHintFor(const std::string& path) const {
  // The simulated device has no permissions to grant, a recording neither.
  if (simulate_ || tap_ == nullptr || tap_->Device() == nullptr) return {};
  return RealPlatformAccessHint(path);
}

std::optional<std::uint32_t> ChosenDevice::KnownFlashSize(Processor processor) const {
  if (simulatedFirmware_ == nullptr) return std::nullopt;
  return simulatedFirmware_->FlashSize(processor);
}
