#include "jobs/DeviceIdentity.h"

#include <string_view>

#include "platform/BootloaderDevice.h"

#include "bootloader/Bootloader.h"
#include "bootloader/Requests.h"
#include "jobs/DeviceText.h"

IdentityRead ReadDeviceIdentity(BusContext& bus, const std::optional<std::string>& path) {
  IdentityRead read;
  DeviceHandle handle = kInvalidDeviceHandle;
  const std::uint16_t opened =
      path ? OpenBootloaderAt(bus, *path, handle, &read.openFailure) : OpenBootloader(bus, handle);
  if (opened != 0) return read;
  read.path = path ? *path : bus.foundPath;
  DeviceDetailsRecord record{};
  const std::uint16_t code = ReadIdentityRecord(bus, handle, record);
  CloseDevice(bus, handle);
  if (code == kIdentityRead) {
    read.failure = IdentityRead::Failure::kNone;
    read.details = ParseDeviceDetails(record);
  } else {
    read.failure = code == kIdentityStartFailed ? IdentityRead::Failure::kStartFailed
                                                : IdentityRead::Failure::kReadFailed;
  }
  return read;
}

std::string RecordedSerial(const DeviceDetails& details) {
  if (details.serialNumber.find_first_not_of(" \t") == std::string::npos) return {};
  return EscapedDeviceText(details.serialNumber);
}

bool IsBootloaderIdentity(const DeviceDetails& details) {
  return std::string_view(details.deviceId).find(BootloaderId) != std::string_view::npos;
}
