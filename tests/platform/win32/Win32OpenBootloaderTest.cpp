// The transport's discovery and opening over the real SetupAPI and CreateFileA
// calls. Wine attaches no device of the bootloader's class; the tests add
// entries to its device registry to walk the matching rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/Win32DevicePlatform.h"
#include "tests/platform/win32/RegisteredDevice.h"
#include "transport/Discovery.h"

namespace {

// Keeps every path the transport tries to open.
class RecordingOpens final : public Win32DevicePlatform {
 public:
  OpenResult OpenPath(const std::string& path) override {
    opened.push_back(path);
    return Win32DevicePlatform::OpenPath(path);
  }
  std::vector<std::string> opened;
};

class Win32OpenBootloader : public ::testing::Test {
 protected:
  void SetUp() override { SetActivePlatform(&platform_); }
  void TearDown() override {
    SetActivePlatform(nullptr);
    EXPECT_EQ(platform_.LiveCompletionCount(), 0);
  }
  RecordingOpens platform_;
};

TEST_F(Win32OpenBootloader, NoDeviceAttachedIsCodeOneAndLeavesTheHandle) {
  DeviceHandle handle = kInvalidDeviceHandle;
  EXPECT_EQ(OpenBootloader(handle), 1);
  EXPECT_EQ(handle, kInvalidDeviceHandle);
  EXPECT_EQ(FindBootloader(), kInvalidDeviceHandle);
  EXPECT_TRUE(platform_.opened.empty());
  CloseDevice(kInvalidDeviceHandle);
}

TEST_F(Win32OpenBootloader, OnlyTheExactDescriptionIsTriedAndAnUnopenableOneIsPassedOver) {
  if (!RunningUnderWine()) GTEST_SKIP() << "adds devices through Wine's device registry";
  RegisteredDevice lowerCase(BootloaderInterfaceClass, "ROOT\\VELABOOT\\0000",
                             "vela bootloader, orbis 2014");
  RegisteredDevice trailingBlank(BootloaderInterfaceClass, "ROOT\\VELABOOT\\0001",
                                 "Vela bootloader, ORBIS 2014 ");
  RegisteredDevice longer(BootloaderInterfaceClass, "ROOT\\VELABOOT\\0002",
                          "Vela bootloader, ORBIS 2014 rev B");
  RegisteredDevice matching(BootloaderInterfaceClass, "ROOT\\VELABOOT\\0003",
                            "Vela bootloader, ORBIS 2014");
  ASSERT_TRUE(lowerCase.Valid() && trailingBlank.Valid() && longer.Valid() && matching.Valid());

  DeviceHandle handle = kInvalidDeviceHandle;
  // The match has no driver behind it: its path does not open, so nothing is found.
  EXPECT_EQ(OpenBootloader(handle), 1);
  EXPECT_EQ(handle, kInvalidDeviceHandle);
  EXPECT_EQ(platform_.opened, std::vector<std::string>{matching.InterfacePath()});
}

}  // namespace
