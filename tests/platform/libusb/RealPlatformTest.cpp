// On Linux the front ends reach real hardware through libusb: the build's
// MakeRealPlatform is the libusb realisation, and the device choice installs it
// unless the simulated device is asked for.
#include <gtest/gtest.h>

#include "devices/DeviceChoice.h"
#include "platform/RealPlatform.h"
#include "platform/libusb/LibusbPlatform.h"
#include "sim/SimPlatform.h"

namespace {

TEST(RealPlatformTest, TheRealPlatformIsTheLibusbRealisation) {
  const std::unique_ptr<DevicePlatform> platform = MakeRealPlatform();
  EXPECT_NE(dynamic_cast<LibusbPlatform*>(platform.get()), nullptr);
}

TEST(RealPlatformTest, TheChoiceInstallsLibusbUnlessSimulating) {
  {
    ChosenDevice real(false);
    EXPECT_NE(dynamic_cast<LibusbPlatform*>(&ActivePlatform()), nullptr);
  }
  {
    ChosenDevice simulated(true);
    EXPECT_NE(dynamic_cast<SimPlatform*>(&ActivePlatform()), nullptr);
  }
  EXPECT_EQ(dynamic_cast<LibusbPlatform*>(&ActivePlatform()), nullptr);
}

}  // namespace
