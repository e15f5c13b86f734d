#pragma once

#include <cstdint>

#include "bootloader/Bootloader.h"
#include "bootloader/EraseStatus.h"

// Everything in which the DSP and UI updates differ; one procedure runs both.
struct UpdateTarget {
  const char* header;                     // the line after the separator
  std::uint8_t eraseRequest;              // vendor OUT, no data stage
  std::uint8_t eraseStatusRequest;        // vendor IN, EraseStatus reply
  int pollLimit;                          // erase polls at most; progress maximum of the wait
  bool (*endsWait)(const EraseStatus&);   // a complete reply that ends the wait
  bool (*eraseDone)(const EraseStatus&);  // the reply that ended the wait shows a good erase
  bool dotOnFailedPoll;                   // "." in the log for each status read that fails
  std::uint32_t flashBase;
  Processor processor;
  bool progressBeforeBlock;  // position i set before (DSP) or after (UI) block i
};

extern const UpdateTarget kDspUpdate;
extern const UpdateTarget kUiUpdate;
