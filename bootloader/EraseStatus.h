#pragma once

#include <array>
#include <cstdint>

#include "bootloader/Requests.h"

// The 32-byte reply of reqEraseStatusDsp and reqEraseStatusUi. Only bytes 0 and
// 1 mean anything to the host, and the two processors use them differently.
using EraseStatus = std::array<std::uint8_t, kEraseStatusSize>;

// DSP: any complete reply ends the wait; byte 0 = 0x00 is a good erase.
inline bool DspEraseSucceeded(const EraseStatus& s) {
  return s[0] == kDspEraseOk;
}

// UI: only a reply whose byte 0 is 0x22 ends the wait; byte 1 = 0x34 is a good erase.
inline bool UiEraseFinished(const EraseStatus& s) {
  return s[0] == kUiEraseFinished;
}
inline bool UiEraseSucceeded(const EraseStatus& s) {
  return s[0] == kUiEraseFinished && s[1] == kUiEraseOk;
}
