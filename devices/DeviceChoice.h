#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bootloader/Requests.h"  // Processor
#include "platform/DevicePlatform.h"

class BootloaderFirmware;

// Which device the front ends work on: the build's real platform, or, when
// asked with --simulate, the built-in simulated device. The front ends choose;
// nothing below them does, and nothing ever falls back to the simulator.
inline constexpr char kSimulateOption[] = "--simulate";

// Extra latency of every simulated request, in milliseconds, read when the
// simulated device is chosen. Meant for tests that must act during an update.
inline constexpr char kSimLatencyVariable[] = "VELA_SIM_LATENCY_MS";

// True when the arguments hold --simulate.
bool WantsSimulatedDevice(int argc, char** argv);

// The latency that kSimLatencyVariable asks for, if it holds a number.
std::optional<std::uint32_t> SimLatencyFromEnvironment();

// Creates the chosen platform and installs it as the active one for its
// lifetime. Create it before the worker starts; destroy it after the worker ended.
class ChosenDevice {
 public:
  explicit ChosenDevice(bool simulate);
  ~ChosenDevice();
  ChosenDevice(const ChosenDevice&) = delete;
  ChosenDevice& operator=(const ChosenDevice&) = delete;

  DevicePlatform& Platform() { return *platform_; }

  // What a person must do when the latest search passed over a device this
  // user may not open (on libusb hosts: which udev rule to install); empty
  // otherwise. The front ends show it after a job that failed.
  std::string AccessHint() const;

  // The processor's flash size from its base address where the device is known
  // (the simulated one); unknown for real hardware.
  std::optional<std::uint32_t> KnownFlashSize(Processor processor) const;

 private:
  bool simulate_;
  std::unique_ptr<DevicePlatform> platform_;
  BootloaderFirmware* simulatedFirmware_ = nullptr;  // the simulated device's, when chosen
};
