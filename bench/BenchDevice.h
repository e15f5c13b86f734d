#pragma once

// What the benchmarks share: an image of pseudo-random bytes and a simulated
// device that adds no time of its own.

#include <cstdint>
#include <memory>
#include <vector>

#include "bootloader/Requests.h"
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
