#pragma once

// What the benchmarks share: an image of pseudo-random bytes and a simulated
// device that adds no time of its own.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bootloader/Requests.h"
#include "platform/Clock.h"
#include "sim/SimPlatform.h"

inline std::vector<std::uint8_t> Image(std::uint32_t blocks) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(blocks) * FlashBlockSize);
  std::uint32_t x = 1;
  for (std::uint8_t& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

// A fresh simulated device: no latency, erases that finish at once, and flash
// room for the whole image.
inline std::unique_ptr<SimPlatform> FastDevice(Clock& clock, std::uint32_t blocks) {
  auto sim = std::make_unique<SimPlatform>(clock);
  sim->AddDevice(SimDeviceSpec{});
  sim->SetRequestLatencyMs(0);
  for (Processor t : {Processor::kDsp, Processor::kUi}) {
    BootloaderFirmware::EraseBehaviour erase{};
    erase.durationMs = 0;
    sim->Firmware().SetEraseBehaviour(t, erase);
    sim->Firmware().SetFlashSize(t, blocks * FlashBlockSize);
  }
  return sim;
}

// Units of a station's bus on the real clock: "\\?\sim#vela#0", ... each with
// the serial prefix and its number, DSP erases that finish at once and DSP
// flash room for the whole image.
inline void AddStationUnits(SimPlatform& sim, int units, std::uint32_t flashBytes,
                            const char* serialPrefix) {
  for (int i = 0; i < units; ++i) {
    SimDeviceSpec spec;
    // Built by appending: g++ 12 at -O3 warns (-Wrestrict, a false positive) on
    // "literal + string&&", and the Release build must give no warning.
    spec.path = "\\\\?\\sim#vela#";
    spec.path += std::to_string(i);
    std::string serial = serialPrefix;
    serial += std::to_string(i);
    spec.firmware = std::make_shared<BootloaderFirmware>(SystemClock());
    spec.firmware->SetDetails(BootloaderFirmware::DetailsWithSerial(serial));
    BootloaderFirmware::EraseBehaviour erase{};
    erase.durationMs = 0;
    spec.firmware->SetEraseBehaviour(Processor::kDsp, erase);
    spec.firmware->SetFlashSize(Processor::kDsp, flashBytes);
    sim.AddDevice(spec);
  }
}
