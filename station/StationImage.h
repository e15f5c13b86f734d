#pragma once

#include <string>

#include "bootloader/Requests.h"

// The station's one choice of what to write: every unit gets the same image,
// checked once before the first unit is touched. Today that is a raw image
// (*.bin, no header); a front end that learns other kinds of image file points
// this function at its own loader and the station stays as it is.
struct StationImageChoice {
  bool ok = false;
  std::string path;    // absolute: what every unit's job loads
  std::string reason;  // !ok: one line saying why it cannot be used
};

StationImageChoice ChooseStationImage(const std::string& file, Processor processor);
