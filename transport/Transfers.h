#pragma once

#include <atomic>
#include <cstdint>

#include "platform/BootloaderDevice.h"
#include "platform/DevicePlatform.h"
#include "transport/BusContext.h"

// Result codes shared by the three transfers.
inline constexpr std::uint16_t kTransferOk = 0;
inline constexpr std::uint16_t kTransferNoDevice = 1;
inline constexpr std::uint16_t kTransferRefused = 2;
inline constexpr std::uint16_t kTransferFailed = 3;
inline constexpr std::uint16_t kTransferShortRead = 4;
inline constexpr std::uint16_t kTransferGivenUp = 100;

// The vendor wait runs in slices so the cancel flag is seen within one slice; a
// request not finished after kVendorGiveUpMs is given up as on the flag (100).
inline constexpr std::uint32_t kVendorWaitSliceMs = 500;
inline constexpr std::uint32_t kVendorGiveUpMs = 10000;
inline constexpr std::uint32_t kBulkLimitMs = 10000;

// Test-only: the limit BulkWrite waits, kBulkLimitMs unless a test shortened it
// (tests on a platform that waits in real time, where 10 s would be 10 s). 0
// restores kBulkLimitMs. Nothing in the product calls it.
void SetBulkLimitMsForTesting(std::uint32_t ms);

// While non-zero, a vendor request waiting for its completion gives up at its
// next check (code 100). Nothing in the product sets it; it is the hook for a
// caller that must stop a transfer from outside.
extern std::atomic<std::uint8_t> TransferCancelRequested;

// Each transfer goes to the context's platform; the overloads without one, to
// the active platform.

// Vendor OUT request (bmRequestType 0x40); data may be null when length is 0.
std::uint16_t VendorWrite(const BusContext& bus, DeviceHandle handle, std::uint8_t request,
                          const std::uint8_t* data, std::uint16_t length, std::uint16_t value);
std::uint16_t VendorWrite(DeviceHandle handle, std::uint8_t request, const std::uint8_t* data,
                          std::uint16_t length, std::uint16_t value);

// Vendor IN request (bmRequestType 0xC0, wValue 0). 0 only when exactly length
// bytes arrived; on any other code the buffer's contents are not to be relied on.
std::uint16_t VendorRead(const BusContext& bus, DeviceHandle handle, std::uint8_t request,
                         std::uint8_t* buffer, std::uint16_t length);
std::uint16_t VendorRead(DeviceHandle handle, std::uint8_t request, std::uint8_t* buffer,
                         std::uint16_t length);

// Bulk write on the pipe named by the selector; waits at most kBulkLimitMs.
std::uint16_t BulkWrite(const BusContext& bus, DeviceHandle handle, std::uint8_t pipe,
                        const std::uint8_t* data, std::uint32_t length);
std::uint16_t BulkWrite(DeviceHandle handle, std::uint8_t pipe, const std::uint8_t* data,
                        std::uint32_t length);
