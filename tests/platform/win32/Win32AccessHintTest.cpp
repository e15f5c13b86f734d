// What the Windows build tells a person whose open of the device was refused.
#include <gtest/gtest.h>

#include <string>

#include "platform/RealPlatform.h"

TEST(Win32AccessHint, NamesTheDeviceAndTheProgramThatHoldsIt) {
  const std::string path = "\\\\?\\usb#vid_1234&pid_5678#a1b2c3#{guid}";
  const std::string hint = RealPlatformAccessHint(path);
  EXPECT_EQ(hint.rfind(path, 0), 0u) << hint;
  EXPECT_NE(hint.find("open in another program"), std::string::npos) << hint;
  EXPECT_NE(hint.find("close that program"), std::string::npos) << hint;
  EXPECT_EQ(hint.find("udev"), std::string::npos) << "no Linux advice on Windows: " << hint;
}
