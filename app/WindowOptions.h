#pragma once

#include <string>

#include "devices/DeviceChoice.h"

// What the window program is started with: --simulate, and --record FILE or
// --replay FILE [--replay-timing] (as on the command line). Other arguments
// are the toolkit's and are left to it.
struct WindowOptions {
  bool simulate = false;
  SessionTapOptions tap;
  std::string error;  // non-empty: the options cannot be used, and why
};

WindowOptions ParseWindowOptions(int argc, char** argv);
