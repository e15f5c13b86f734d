#pragma once

// An identity record built from named fields, for tests that change one field
// of what the device sends. It starts as the simulated device's record.

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <string>

#include "bootloader/DeviceDetails.h"
#include "bootloader/Requests.h"
#include "platform/BootloaderDevice.h"

struct IdentityRecord {
  std::uint8_t hwVersionMajor = 0;
  std::uint8_t hwVersionMinor = 2;
  std::array<std::uint8_t, 4> dspBuild{1, 2, 3, 4};
  std::uint8_t dspBuildKind = 1;  // 1: a development build ("d")
  std::string serialNumber = "A1B2C3";
  std::array<std::uint8_t, 2> uiMarker{kUiMarkerFirst, kUiMarkerSecond};
  std::array<std::uint8_t, 4> uiBuild{2, 0, 1, 7};
  std::string uiDeviceId = "T";
  std::string deviceId = BootloaderId;

  // The 128 bytes, zero where no field is. Fields are written in the order of
  // their offsets, each text followed by a NUL where the record has room: a
  // text longer than its field runs into the next one until that one is
  // written over it, and a text that reaches the record's end has no NUL.
  DeviceDetailsRecord Bytes() const {
    DeviceDetailsRecord r{};
    r[details_offset::kHwVersionMajor] = hwVersionMajor;
    r[details_offset::kHwVersionMinor] = hwVersionMinor;
    std::copy(dspBuild.begin(), dspBuild.end(), r.begin() + details_offset::kDspBuild);
    r[details_offset::kDspBuildKind] = dspBuildKind;
    PutText(r, details_offset::kSerialNumber, serialNumber);
    std::copy(uiMarker.begin(), uiMarker.end(), r.begin() + details_offset::kUiMarker);
    std::copy(uiBuild.begin(), uiBuild.end(), r.begin() + details_offset::kUiBuild);
    PutText(r, details_offset::kUiDeviceId, uiDeviceId);
    PutText(r, details_offset::kDeviceId, deviceId);
    return r;
  }

 private:
  static void PutText(DeviceDetailsRecord& r, std::size_t offset, const std::string& text) {
    for (std::size_t i = 0; i <= text.size() && offset + i < r.size(); ++i) {
      r[offset + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
    }
  }
};

// The DSP build's kind byte and the letter it shows as: 1 is a development
// build, every other value a release.
struct DspBuildKindCase {
  std::uint8_t kind;
  char letter;
};

inline constexpr DspBuildKindCase kDspBuildKinds[] = {{1, 'd'}, {0, 'r'}, {2, 'r'}, {255, 'r'}};

inline void PrintTo(const DspBuildKindCase& c, std::ostream* os) {
  *os << "kind " << int{c.kind};
}
