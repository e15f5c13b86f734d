#pragma once

#include <memory>

#include "cli/DeviceChoice.h"

// Chooses the device the jobs reach from the command line: the build's real
// platform (libusb on Linux), or the simulated device on --simulate. The choice is
// installed as the active platform for as long as the returned object lives; keep
// it until the window's shutdown has ended the worker.
std::unique_ptr<ChosenDevice> InstallDevicePlatform(int argc, char** argv);
