#pragma once

#include <cstdint>

#include "platform/BootloaderDevice.h"

// The bootloader's vendor requests. OUT requests go with VendorWrite
// (kVendorOutRequestType), IN requests with VendorRead (kVendorInRequestType);
// wIndex is always 0 and wValue is 0 in every request but reqConnect.

// The device's two processors, each with its own flash and erase.
enum class Processor { kDsp, kUi };

inline constexpr std::uint8_t reqDetailsStart = 0x10;     // OUT, no data
inline constexpr std::uint8_t reqDetailsRead = 0x90;      // IN, 128 bytes DeviceDetails
inline constexpr std::uint8_t reqConnect = 0x50;          // OUT, wValue connection number
inline constexpr std::uint8_t reqRestart = 0x51;          // OUT, no data
inline constexpr std::uint8_t reqEraseDsp = 0x4D;         // OUT, no data
inline constexpr std::uint8_t reqEraseStatusDsp = 0xDD;   // IN, 32 bytes EraseStatus
inline constexpr std::uint8_t reqEraseUi = 0x7E;          // OUT, no data
inline constexpr std::uint8_t reqEraseStatusUi = 0xEE;    // IN, 32 bytes EraseStatus
inline constexpr std::uint8_t reqBlockAddressDsp = 0x52;  // OUT, 8 bytes BlockAddress
inline constexpr std::uint8_t reqBlockAddressUi = 0x53;   // OUT, 8 bytes BlockAddress

inline constexpr std::uint16_t kDeviceDetailsSize = 128;
inline constexpr std::uint16_t kEraseStatusSize = 32;
inline constexpr std::uint16_t kBlockAddressSize = 8;

// Flash data travels as one bulk write of exactly this many bytes on pipe 1.
inline constexpr std::uint32_t FlashBlockSize = 512;
inline constexpr std::uint8_t kFlashPipe = 1;

// Where each processor's application image starts.
inline constexpr std::uint32_t kDspFlashBase = 0x08010000;
inline constexpr std::uint32_t kUiFlashBase = 0x08020000;

constexpr std::uint32_t FlashBaseOf(Processor processor) {
  return processor == Processor::kUi ? kUiFlashBase : kDspFlashBase;
}

// EraseStatus bytes the host interprets.
inline constexpr std::uint8_t kDspEraseOk = 0x00;       // byte 0
inline constexpr std::uint8_t kUiEraseFinished = 0x22;  // byte 0
inline constexpr std::uint8_t kUiEraseOk = 0x34;        // byte 1

// DeviceDetails byte offsets.
namespace details_offset {
inline constexpr std::uint16_t kHwVersionMajor = 14;
inline constexpr std::uint16_t kHwVersionMinor = 15;
inline constexpr std::uint16_t kDspBuild = 16;  // 4 bytes
inline constexpr std::uint16_t kDspBuildKind = 20;
inline constexpr std::uint16_t kSerialNumber = 25;  // text
inline constexpr std::uint16_t kUiMarker = 33;      // 2 bytes
inline constexpr std::uint16_t kUiBuild = 35;       // 4 bytes
inline constexpr std::uint16_t kUiDeviceId = 39;    // text
inline constexpr std::uint16_t kDeviceId = 64;      // text
}  // namespace details_offset

inline constexpr std::uint8_t kUiMarkerFirst = 0x73;
inline constexpr std::uint8_t kUiMarkerSecond = 0xF2;
