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
  switch (e.kind) {
    case SimRequestKind::kOpenPrepare:
      return "prepare";
    case SimRequestKind::kGetDescriptor:
      return "descriptor";
    case SimRequestKind::kOpenFinish:
      return "finish";
    case SimRequestKind::kBulk:
      std::snprintf(buf, sizeof buf, "bulk p%u n=%u", static_cast<unsigned>(e.pipe),
                    static_cast<unsigned>(e.length));
      return buf;
    case SimRequestKind::kControl:
      break;
  }
  const SetupPacket& s = e.setup;
  if (s.bmRequestType == 0xC0) {
    std::snprintf(buf, sizeof buf, "in %02X n=%u", s.bRequest, static_cast<unsigned>(s.wLength));
    return buf;
  }
  std::snprintf(buf, sizeof buf, "out %02X", s.bRequest);
  std::string text = buf;
  if (s.wValue != 0) text += " v=" + std::to_string(s.wValue);
  for (std::uint8_t byte : e.data) {
    std::snprintf(buf, sizeof buf, " %02X", byte);
    text += buf;
  }
  if (s.bmRequestType != 0x40) text += " (type " + std::to_string(s.bmRequestType) + ")";
  if (s.wLength != e.data.size()) text += " (wLength " + std::to_string(s.wLength) + ")";
  return text;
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
    SetErase(Processor::kDsp, 0);
    SetErase(Processor::kUi, 0);
  }

  BootloaderFirmware& Firmware() { return sim.Firmware(0); }

  void SetErase(Processor target, std::uint32_t durationMs, std::uint8_t dspStatus = 0x00,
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
