#pragma once

#include <array>
#include <cstdint>

#include "bootloader/Requests.h"
#include "platform/DevicePlatform.h"
#include "transport/BusContext.h"

// Every operation carries its requests on the context's bus; the overloads
// without one, on the active platform's (their discovery publishes
// LastDeniedDevicePath).

// EstablishConnection: 0, or OpenBootloader's code (1 to 6), or 5 when the
// device opened but refused reqConnect.
inline constexpr std::uint16_t kConnectRefused = 5;

// WriteFlashBlock's result codes.
inline constexpr std::uint16_t kBlockWritten = 0;
inline constexpr std::uint16_t kBlockMissing = 1;
inline constexpr std::uint16_t kBlockBulkFailed = 2;
inline constexpr std::uint16_t kBlockAddressFailed = 3;
// The address request was given up unanswered (the vendor wait's limit): the
// device did not turn the address down, it did not answer at all.
inline constexpr std::uint16_t kBlockAddressUnanswered = 4;

// Opens the bootloader into handle and announces a connection with a number
// drawn from a generator seeded with the current calendar second. The handle is
// written only when the device opened; after code 5 it holds an open handle,
// which the caller closes (as a rule with RestartToNormal).
std::uint16_t EstablishConnection(BusContext& bus, DeviceHandle& handle);
std::uint16_t EstablishConnection(DeviceHandle& handle);

// Sends reqRestart and closes the handle whatever the transfer returned; the
// handle must not be used again. Returns the transfer's code (1 for no device).
std::uint16_t RestartToNormal(const BusContext& bus, DeviceHandle handle);
std::uint16_t RestartToNormal(DeviceHandle handle);

// Writes one block: its FlashBlockSize bytes on the bulk pipe, then, only if
// they were accepted, its address with the processor's block-address request.
// block may be null (code 1, nothing is sent).
std::uint16_t WriteFlashBlock(const BusContext& bus, DeviceHandle handle, Processor processor,
                              std::uint32_t address, const std::uint8_t* block);
std::uint16_t WriteFlashBlock(DeviceHandle handle, Processor processor, std::uint32_t address,
                              const std::uint8_t* block);

// ReadIdentityRecord's result codes.
inline constexpr std::uint16_t kIdentityRead = 0;
inline constexpr std::uint16_t kIdentityStartFailed = 1;  // reqDetailsStart failed
inline constexpr std::uint16_t kIdentityReadFailed = 2;   // reqDetailsRead failed

// Reads the identity record as Detect does: reqDetailsStart, then reqDetailsRead
// into record. Changes nothing on the device.
std::uint16_t ReadIdentityRecord(const BusContext& bus, DeviceHandle handle,
                                 std::array<std::uint8_t, kDeviceDetailsSize>& record);
std::uint16_t ReadIdentityRecord(DeviceHandle handle,
                                 std::array<std::uint8_t, kDeviceDetailsSize>& record);
