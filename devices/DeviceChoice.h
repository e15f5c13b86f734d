#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bootloader/Requests.h"  // Processor
#include "platform/DevicePlatform.h"
#include "recording/SessionTap.h"

class BootloaderFirmware;

// Which device the front ends work on: the build's real platform, or, when
// asked with --simulate, the built-in simulated device. The front ends choose;
// nothing below them does, and nothing ever falls back to the simulator.
inline constexpr char kSimulateOption[] = "--simulate";

// Extra latency of every simulated request, in milliseconds, read when the
// simulated device is chosen. Meant for tests that must act during an update.
inline constexpr char kSimLatencyVariable[] = "VELA_SIM_LATENCY_MS";

// How many simulated devices are attached (1 to 8, default 1), read when the
// simulated device is chosen: the second is "\\?\sim#vela#1" with serial
// number A1B2C4, and so on. Meant for tests of several devices side by side;
// each process has devices of its own.
inline constexpr char kSimDevicesVariable[] = "VELA_SIM_DEVICES";

// A recording of the session (--record FILE), or a recording answering in
// place of the device (--replay FILE, with --replay-timing its delays).
inline constexpr char kRecordOption[] = "--record";
inline constexpr char kReplayOption[] = "--replay";
inline constexpr char kReplayTimingOption[] = "--replay-timing";

// True when the arguments hold --simulate.
bool WantsSimulatedDevice(int argc, char** argv);

// The latency that kSimLatencyVariable asks for, if it holds a number.
std::optional<std::uint32_t> SimLatencyFromEnvironment();

// Creates the chosen platform and installs it as the active one for its
// lifetime. Create it before the worker starts; destroy it after the worker ended.
class ChosenDevice {
 public:
  explicit ChosenDevice(bool simulate);
  // The same under the recorder or replaced by the player that tap asks for;
  // the device is not even made on replay. When the recording cannot be made
  // or read, Ready() is false, Error() says why and no platform is installed.
  ChosenDevice(bool simulate, SessionTapOptions tap);
  ~ChosenDevice();
  ChosenDevice(const ChosenDevice&) = delete;
  ChosenDevice& operator=(const ChosenDevice&) = delete;

  bool Ready() const { return tap_ != nullptr; }
  const std::string& Error() const { return error_; }
  DevicePlatform& Platform() { return tap_->Platform(); }

  // After the job: what a replay or a recording has to tell (see SessionTap).
  std::optional<SessionTap::Problem> FinishSession();

  // What a person must do when the latest search passed over a device this
  // user may not open (on libusb hosts: which udev rule to install); empty
  // otherwise. The front ends show it after a job that failed.
  std::string AccessHint() const;
  // The same for the device at path, which this user may not open.
  std::string AccessHintFor(const std::string& path) const;

  // The processor's flash size from its base address where the device is known
  // (the simulated one); unknown for real hardware.
  std::optional<std::uint32_t> KnownFlashSize(Processor processor) const;

 private:
  bool simulate_;
  std::string error_;
  std::unique_ptr<SessionTap> tap_;
  BootloaderFirmware* simulatedFirmware_ = nullptr;  // the simulated device's, when chosen
};
