#include "bootloader/Bootloader.h"

#include "bootloader/BlockAddress.h"
#include "bootloader/ConnectionNumber.h"
#include "bootloader/Requests.h"
#include "platform/Clock.h"
#include "transport/Discovery.h"
#include "transport/Transfers.h"

std::uint16_t EstablishConnection(DeviceHandle& handle) {
  // Seeded at every call, before the open, so the number depends only on the
  // second in which the connection was asked for.
  ConnectionNumberGenerator generator(static_cast<std::uint32_t>(ActiveClock().CalendarSeconds()));
  const std::uint16_t opened = OpenBootloader(handle);
  if (opened != 0) return opened;
  const std::uint16_t number = generator.Next();
  if (VendorWrite(handle, reqConnect, nullptr, 0, number) != kTransferOk) return kConnectRefused;
  return 0;
}

std::uint16_t RestartToNormal(DeviceHandle handle) {
  const std::uint16_t result = VendorWrite(handle, reqRestart, nullptr, 0, 0);
  CloseDevice(handle);
  return result;
}

std::uint16_t WriteFlashBlock(DeviceHandle handle, Processor processor, std::uint32_t address,
                              const std::uint8_t* block) {
  if (block == nullptr) return kBlockMissing;
  if (BulkWrite(handle, kFlashPipe, block, FlashBlockSize) != kTransferOk) return kBlockBulkFailed;
  const BlockAddress where = MakeBlockAddress(address);
  const std::uint8_t request =
      processor == Processor::kDsp ? reqBlockAddressDsp : reqBlockAddressUi;
  if (VendorWrite(handle, request, where.data(), kBlockAddressSize, 0) != kTransferOk) {
    return kBlockAddressFailed;
  }
  return kBlockWritten;
}

std::uint16_t ReadIdentityRecord(DeviceHandle handle,
                                 std::array<std::uint8_t, kDeviceDetailsSize>& record) {
  if (VendorWrite(handle, reqDetailsStart, nullptr, 0, 0) != kTransferOk) {
    return kIdentityStartFailed;
  }
  if (VendorRead(handle, reqDetailsRead, record.data(), kDeviceDetailsSize) != kTransferOk) {
    return kIdentityReadFailed;
  }
  return kIdentityRead;
}
