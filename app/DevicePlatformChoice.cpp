/*
 * Passes the command line's simulate choice on to a caller-owned device.
 */
#include "app/DevicePlatformChoice.h"

std::unique_ptr<ChosenDevice> InstallDevicePlatform(int argc, char** argv) {
  return std::make_unique<ChosenDevice>(WantsSimulatedDevice(argc, argv));
}
