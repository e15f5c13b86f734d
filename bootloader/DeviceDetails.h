#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "bootloader/Requests.h"

// The identity record as the host reads it. Every field is taken from its byte
// offset; numbers are single unsigned bytes and texts run to their first NUL,
// never past the end of the 128-byte record. The serial number alone ends at
// its room too (kSerialNumberRoom): every command, list and record shows and
// compares that one reading.
struct DeviceDetails {
  std::uint8_t hwVersionMajor = 0;
  std::uint8_t hwVersionMinor = 0;
  std::array<std::uint8_t, 4> dspBuild{};
  std::uint8_t dspBuildKind = 0;
  std::string serialNumber;
  bool hasUiFields = false;  // uiMarker 0x73, 0xF2 at offsets 33, 34
  std::array<std::uint8_t, 4> uiBuild{};
  std::string uiDeviceId;
  std::string deviceId;
};

using DeviceDetailsRecord = std::array<std::uint8_t, kDeviceDetailsSize>;

// The serial number's room: offsets 25 to 32, up to the UI marker. A serial of
// eight characters fills it and has no NUL before the marker; read to its first
// NUL it would run on into the marker and the UI build ("ABCDEFGHs\xf2...").
inline constexpr std::size_t kSerialNumberRoom =
    details_offset::kUiMarker - details_offset::kSerialNumber;

DeviceDetails ParseDeviceDetails(const DeviceDetailsRecord& record);

// The text that starts at offset: up to the first NUL, or to the record's end.
std::string RecordText(std::span<const std::uint8_t> record, std::size_t offset);
// The same, ending after room bytes at the latest.
std::string RecordText(std::span<const std::uint8_t> record, std::size_t offset, std::size_t room);

// 'd' for kind 1 (a development build), 'r' for every other value.
char DspBuildKindLetter(std::uint8_t kind);

// The fields as Detect shows them: "1.2.3.4 d", "0.2", "2.0.1.7" (unsigned
// decimal, so a byte of 255 never shows as a negative number).
std::string DspBuildText(const DeviceDetails& details);
std::string HwVersionText(const DeviceDetails& details);
std::string UiBuildText(const DeviceDetails& details);
