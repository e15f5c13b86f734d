#pragma once

// A simulated bus with one bootloader device on a virtual clock, both installed
// as the active ones for the fixture's lifetime, and a readable transcript of
// what the device was sent. Shared by the bootloader, job, CLI and bench code.

#include <cstdio>
#include <string>
#include <vector>

#include "platform/DevicePlatform.h"
#include "sim/SimPlatform.h"
#include "tests/support/VirtualClock.h"
#include "transport/ControlCodes.h"

class ScopedActivePlatform {
 public:
  explicit ScopedActivePlatform(DevicePlatform& platform) { SetActivePlatform(&platform); }
  ~ScopedActivePlatform() { SetActivePlatform(nullptr); }
  ScopedActivePlatform(const ScopedActivePlatform&) = delete;
  ScopedActivePlatform& operator=(const ScopedActivePlatform&) = delete;
};

// One transcript entry as text:
//   "prepare", "descriptor", "finish"       the open-time requests
//   "out 50 v=4660", "out 52 08 01 02 ..."  vendor OUT, wValue or data bytes (hex)
//   "in DD n=32"                             vendor IN and its wLength
//   "bulk p1 n=512"                          bulk data, pipe and length
inline std::string DescribeRequest(const SimTranscriptEntry& e) {
  char buf[64];
  if (e.code == IoctlOpenPrepare) return "prepare";
  if (e.code == IoctlGetDescriptor) return "descriptor";
  if (e.code == IoctlOpenFinish) return "finish";
  if (e.code == IoctlBulkWrite) {
    const unsigned pipe = e.requestBlock.size() > 1 ? e.requestBlock[1] : 0xFFu;
    std::snprintf(buf, sizeof buf, "bulk p%u n=%u", pipe, static_cast<unsigned>(e.outLength));
    return buf;
  }
  if (e.code == IoctlControlTransfer && e.requestBlock.size() == 9) {
    const auto& b = e.requestBlock;
    const unsigned value = b[3] | (b[4] << 8);
    const unsigned length = b[7] | (b[8] << 8);
    if (b[1] == 0xC0) {
      std::snprintf(buf, sizeof buf, "in %02X n=%u", b[2], length);
      return buf;
    }
    std::snprintf(buf, sizeof buf, "out %02X", b[2]);
    std::string text = buf;
    if (value != 0) text += " v=" + std::to_string(value);
    for (std::uint8_t byte : e.data) {
      std::snprintf(buf, sizeof buf, " %02X", byte);
      text += buf;
    }
    if (b[1] != 0x40) text += " (type " + std::to_string(b[1]) + ")";
    if (length != e.data.size()) text += " (wLength " + std::to_string(length) + ")";
    return text;
  }
  return "code " + std::to_string(e.code);
}

inline std::vector<std::string> DescribeTranscript(const std::vector<SimTranscriptEntry>& t) {
  std::vector<std::string> out;
  for (const SimTranscriptEntry& e : t) out.push_back(DescribeRequest(e));
  return out;
}

// The five open-time requests of a successful open.
inline std::vector<std::string> OpenSequence() {
  return {"prepare", "descriptor", "descriptor", "descriptor", "finish"};
}

struct SimDevice {
  VirtualClock clock;
  ScopedActiveClock useClock{clock};
  SimPlatform sim{clock};
  ScopedActivePlatform usePlatform{sim};

  SimDevice() {
    sim.AddDevice(SimDeviceSpec{});
    // Erases that finish at once unless a test says otherwise.
    SetErase(FlashTarget::kDsp, 0);
    SetErase(FlashTarget::kUi, 0);
  }

  BootloaderFirmware& Firmware() { return sim.Firmware(0); }

  void SetErase(FlashTarget target, std::uint32_t durationMs, std::uint8_t dspStatus = 0x00,
                std::uint8_t uiStatus = 0x34, std::uint8_t uiBusyByte = 0x11) {
    BootloaderFirmware::EraseBehaviour b{};
    b.durationMs = durationMs;
    b.dspStatus = dspStatus;
    b.uiStatus = uiStatus;
    b.uiBusyByte = uiBusyByte;
    Firmware().SetEraseBehaviour(target, b);
  }

  std::vector<std::string> Requests() const { return DescribeTranscript(sim.Transcript()); }
};
