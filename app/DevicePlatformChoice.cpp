#include "app/DevicePlatformChoice.h"

#include <memory>

#include "cli/DeviceChoice.h"

// The build's real platform (libusb on Linux), or the simulated device on
// --simulate. It lives until the program ends, after the window (and with it
// the worker) is gone.
void InstallDevicePlatform(int argc, char** argv) {
  static std::unique_ptr<ChosenDevice> chosen;
  chosen.reset();
  chosen = std::make_unique<ChosenDevice>(WantsSimulatedDevice(argc, argv));
}
