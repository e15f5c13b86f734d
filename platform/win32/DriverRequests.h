#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/DevicePlatform.h"

// The typed requests of the device seam as the Windows driver takes them: a
// device I/O control code (ControlCodes.h), an input block and an output
// buffer. Byte layouts are built by explicit indexing, little-endian fields.
// Portable C++ (no <windows.h>), so the layouts are tested on every host.

// 9 bytes, the input of IoctlControlTransfer: a lead byte 0, then the SETUP packet.
using ControlRequestBlock = std::array<std::uint8_t, 9>;
// 2 bytes, the input of IoctlBulkWrite: 0, then the pipe selector.
using BulkRequestBlock = std::array<std::uint8_t, 2>;

ControlRequestBlock MakeControlRequestBlock(const SetupPacket& setup);
BulkRequestBlock MakeBulkRequestBlock(std::uint8_t pipe);

// The input IoctlOpenPrepare takes, and the size of the reply it writes.
inline constexpr std::array<std::uint8_t, 2> kOpenPrepareInput = {0x00, 0x01};
inline constexpr std::uint32_t kOpenPrepareReplySize = 2;

// One DeviceIoControl's worth: the first inputLength bytes of input are sent,
// output (outputLength bytes) is the driver's to read (OUT) or fill (IN).
struct DriverRequest {
  std::uint32_t code = 0;
  std::array<std::uint8_t, 9> input{};
  std::uint32_t inputLength = 0;
  void* output = nullptr;
  std::uint32_t outputLength = 0;
};

// prepareReply takes the open-prepare reply, which the seam does not hand up.
DriverRequest ToDriverRequest(const OpenTimeRequest& request,
                              std::span<std::uint8_t, kOpenPrepareReplySize> prepareReply);
DriverRequest ToDriverRequest(const TransferRequest& request);
