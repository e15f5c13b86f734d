/*
 * Turns the raw identity record into DeviceDetails and formats its version fields as text.
 * ParseDeviceDetails copies single bytes by offset and cuts texts out with RecordText; the build
 * and version functions then work on the parsed fields, not on the record.
 */
#include "bootloader/DeviceDetails.h"

std::string RecordText(std::span<const std::uint8_t> record, std::size_t offset) {
  // The record's size as room never cuts earlier than the record's end does.
  return RecordText(record, offset, record.size());
}

std::string RecordText(std::span<const std::uint8_t> record, std::size_t offset, std::size_t room) {
  std::string text;
  // For a serial at offset 25 with room 8, the last byte taken is 32. An offset at or past the end
  // gives an empty text.
  for (std::size_t i = offset; i < record.size() && i - offset < room && record[i] != 0; ++i) {
    text.push_back(static_cast<char>(record[i]));
  }
  return text;
}

char DspBuildKindLetter(std::uint8_t kind) {
  return kind == 1 ? 'd' : 'r';
}

namespace {

std::string Dotted(const std::array<std::uint8_t, 4>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += '.';
    text += std::to_string(static_cast<unsigned>(parts[i]));
  }
  return text;
}

}  // namespace

std::string DspBuildText(const DeviceDetails& details) {
  return Dotted(details.dspBuild) + ' ' + DspBuildKindLetter(details.dspBuildKind);
}

std::string HwVersionText(const DeviceDetails& details) {
  return std::to_string(static_cast<unsigned>(details.hwVersionMajor)) + '.' +
         std::to_string(static_cast<unsigned>(details.hwVersionMinor));
}

std::string UiBuildText(const DeviceDetails& details) {
  return Dotted(details.uiBuild);
}

DeviceDetails ParseDeviceDetails(const DeviceDetailsRecord& record) {
  namespace at = details_offset;
  DeviceDetails d;
  d.hwVersionMajor = record[at::kHwVersionMajor];
  d.hwVersionMinor = record[at::kHwVersionMinor];
  for (std::size_t i = 0; i < 4; ++i) {
    d.dspBuild[i] = record[at::kDspBuild + i];
    d.uiBuild[i] = record[at::kUiBuild + i];
  }
  d.dspBuildKind = record[at::kDspBuildKind];
  d.serialNumber = RecordText(record, at::kSerialNumber, kSerialNumberRoom);
  // The UI build and device id are filled in even without the marker, so a reader must check
  // hasUiFields before using them.
  d.hasUiFields =
      record[at::kUiMarker] == kUiMarkerFirst && record[at::kUiMarker + 1] == kUiMarkerSecond;
  d.uiDeviceId = RecordText(record, at::kUiDeviceId);
  d.deviceId = RecordText(record, at::kDeviceId);
  return d;
}
