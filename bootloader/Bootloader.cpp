/*
 * Carries out the bootloader's single steps as vendor and bulk transfers: connect, restart, write
 * one block, read the identity record. EstablishConnection fills the handle that the other
 * functions take by value, and RestartToNormal closes it, so it comes last. A step of several
 * transfers stops at the first that fails and returns a nonzero code. No state is kept here
 * between calls.
 */
#include "bootloader/Bootloader.h"

#include "bootloader/BlockAddress.h"
#include "bootloader/ConnectionNumber.h"
#include "bootloader/Requests.h"
#include "platform/Clock.h"
#include "transport/Discovery.h"
#include "transport/Transfers.h"

namespace {

// The connection on an open that has been chosen: with the job's context, or
// the one without (which publishes what its discovery passed over).
template <typename Open>
std::uint16_t Connect(const BusContext& bus, DeviceHandle& handle, Open open) {
  // Seeded at every call, before the open, so the number depends only on the
  // second in which the connection was asked for.
  ConnectionNumberGenerator generator(static_cast<std::uint32_t>(ActiveClock().CalendarSeconds()));
  // An open that failed returns here with its own code, before a number is drawn or reqConnect is
  // sent.
  const std::uint16_t opened = open(handle);
  if (opened != 0) return opened;
  const std::uint16_t number = generator.Next();
  if (VendorWrite(bus, handle, reqConnect, nullptr, 0, number) != kTransferOk) {
    return kConnectRefused;
  }
  return 0;
}

}  // namespace

std::uint16_t EstablishConnection(BusContext& bus, DeviceHandle& handle) {
  return Connect(bus, handle, [&bus](DeviceHandle& h) { return OpenBootloader(bus, h); });
}

// The context passed here serves only the connect request; the open goes through the overload
// without one.
std::uint16_t EstablishConnection(DeviceHandle& handle) {
  return Connect(BusContext{}, handle, [](DeviceHandle& h) { return OpenBootloader(h); });
}

std::uint16_t RestartToNormal(const BusContext& bus, DeviceHandle handle) {
  const std::uint16_t result = VendorWrite(bus, handle, reqRestart, nullptr, 0, 0);
  CloseDevice(bus, handle);
  return result;
}

std::uint16_t RestartToNormal(DeviceHandle handle) {
  return RestartToNormal(BusContext{}, handle);
}

std::uint16_t WriteFlashBlock(const BusContext& bus, DeviceHandle handle, Processor processor,
                              std::uint32_t address, const std::uint8_t* block) {
  if (block == nullptr) return kBlockMissing;
  if (BulkWrite(bus, handle, kFlashPipe, block, FlashBlockSize) != kTransferOk) {
    return kBlockBulkFailed;
  }
  // The second DSP block, at 0x08010200, is sent as the bytes 08 01 02 00 and four zeros.
  const BlockAddress where = MakeBlockAddress(address);
  const std::uint8_t request =
      processor == Processor::kDsp ? reqBlockAddressDsp : reqBlockAddressUi;
  const std::uint16_t sent = VendorWrite(bus, handle, request, where.data(), kBlockAddressSize, 0);
  // Tested before the general check: a given-up transfer also differs from kTransferOk and would
  // otherwise be reported as kBlockAddressFailed.
  if (sent == kTransferGivenUp) return kBlockAddressUnanswered;
  if (sent != kTransferOk) return kBlockAddressFailed;
  return kBlockWritten;
}

std::uint16_t WriteFlashBlock(DeviceHandle handle, Processor processor, std::uint32_t address,
                              const std::uint8_t* block) {
  return WriteFlashBlock(BusContext{}, handle, processor, address, block);
}

std::uint16_t ReadIdentityRecord(const BusContext& bus, DeviceHandle handle,
                                 std::array<std::uint8_t, kDeviceDetailsSize>& record) {
  // The read is not sent when the start request failed; record is then left as the caller had it.
  if (VendorWrite(bus, handle, reqDetailsStart, nullptr, 0, 0) != kTransferOk) {
    return kIdentityStartFailed;
  }
  if (VendorRead(bus, handle, reqDetailsRead, record.data(), kDeviceDetailsSize) != kTransferOk) {
    return kIdentityReadFailed;
  }
  return kIdentityRead;
}

std::uint16_t ReadIdentityRecord(DeviceHandle handle,
                                 std::array<std::uint8_t, kDeviceDetailsSize>& record) {
  return ReadIdentityRecord(BusContext{}, handle, record);
}
