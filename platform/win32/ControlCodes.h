#pragma once

#include <cstdint>

// The driver's device I/O control codes, in the standard Windows CTL_CODE layout:
// device type in bits 31-16, required access in bits 15-14, function in bits
// 13-2, transfer method in bits 1-0.
constexpr std::uint32_t MakeControlCode(std::uint32_t deviceType, std::uint32_t function,
                                        std::uint32_t method, std::uint32_t access) {
  return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

inline constexpr std::uint32_t kDriverDeviceType = 0x0350;
inline constexpr std::uint32_t kMethodBuffered = 0;
inline constexpr std::uint32_t kMethodInDirect = 1;
inline constexpr std::uint32_t kMethodOutDirect = 2;
inline constexpr std::uint32_t kFileWriteAccess = 2;
inline constexpr std::uint32_t kFileReadWriteAccess = 3;

inline constexpr std::uint32_t IoctlOpenPrepare =
    MakeControlCode(kDriverDeviceType, 0x01A, kMethodBuffered, kFileReadWriteAccess);
inline constexpr std::uint32_t IoctlGetDescriptor =
    MakeControlCode(kDriverDeviceType, 0x001, kMethodBuffered, kFileReadWriteAccess);
inline constexpr std::uint32_t IoctlOpenFinish =
    MakeControlCode(kDriverDeviceType, 0x00F, kMethodBuffered, kFileReadWriteAccess);
inline constexpr std::uint32_t IoctlControlTransfer =
    MakeControlCode(kDriverDeviceType, 0x00E, kMethodOutDirect, kFileReadWriteAccess);
inline constexpr std::uint32_t IoctlBulkWrite =
    MakeControlCode(kDriverDeviceType, 0x008, kMethodInDirect, kFileWriteAccess);

// The values the driver was built with; a layout slip must not compile.
static_assert(IoctlOpenPrepare == 0x0350C068);
static_assert(IoctlGetDescriptor == 0x0350C004);
static_assert(IoctlOpenFinish == 0x0350C03C);
static_assert(IoctlControlTransfer == 0x0350C03A);
static_assert(IoctlBulkWrite == 0x03508021);
