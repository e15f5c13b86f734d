// SetupAPI listing and CreateFileA through the Win32 realisation, on a machine
// where no device of the bootloader's class is attached (Wine has none).

#include <gtest/gtest.h>

#include "platform/win32/Win32DevicePlatform.h"
#include "tests/platform/win32/PipeFixture.h"
#include "transport/Discovery.h"

namespace {

TEST(Win32Discovery, ListsNoDeviceOfTheBootloaderClass) {
  Win32DevicePlatform platform;
  const DeviceListToken list = platform.ListDevices(BootloaderInterfaceClass);
  ASSERT_NE(list, kNoDeviceList);
  EXPECT_EQ(platform.LiveListCount(), 1);
  EXPECT_FALSE(platform.DeviceAt(list, 0));

  char buffer[64] = {};
  std::uint32_t required = 12345;
  EXPECT_EQ(platform.ReadDescription(list, 0, buffer, sizeof buffer, &required),
            DescriptionRead::kFailed);
  EXPECT_EQ(required, 0u);
  InterfaceToken iface = 77;
  EXPECT_FALSE(platform.InterfaceAt(list, BootloaderInterfaceClass, 0, &iface));
  EXPECT_EQ(iface, 77u) << "the token is written only on success";

  platform.ReleaseList(list);
  EXPECT_EQ(platform.LiveListCount(), 0);
}

TEST(Win32Discovery, ListingReleasesEveryHandle) {
  Win32DevicePlatform platform;
  // The first listing loads SetupAPI and opens the registry keys it caches.
  platform.ReleaseList(platform.ListDevices(BootloaderInterfaceClass));
  const DWORD before = ProcessHandleCount();
  for (int i = 0; i < 20; ++i) {
    const DeviceListToken list = platform.ListDevices(BootloaderInterfaceClass);
    ASSERT_NE(list, kNoDeviceList);
    platform.ReleaseList(list);
  }
  EXPECT_EQ(ProcessHandleCount(), before);
  EXPECT_EQ(platform.LiveListCount(), 0);
}

TEST(Win32Discovery, ForeignTokensAreRefused) {
  Win32DevicePlatform platform;
  EXPECT_FALSE(platform.DeviceAt(kNoDeviceList, 0));
  std::uint32_t required = 1;
  EXPECT_EQ(platform.ReadDescription(kNoDeviceList, 0, nullptr, 0, &required),
            DescriptionRead::kFailed);
  InterfaceToken iface = 0;
  EXPECT_FALSE(platform.InterfaceAt(kNoDeviceList, BootloaderInterfaceClass, 0, &iface));
  EXPECT_EQ(platform.InterfaceDetailSize(kNoDeviceList, 0), 0u);
  char record[16];
  EXPECT_EQ(platform.FetchInterfaceDetail(kNoDeviceList, 0, record, sizeof record), nullptr);
  platform.ReleaseList(kNoDeviceList);  // nothing to release, nothing happens
  EXPECT_EQ(platform.LiveListCount(), 0);
}

TEST(Win32Discovery, OpeningAMissingPathGivesNoHandle) {
  Win32DevicePlatform platform;
  EXPECT_EQ(platform.OpenPath("\\\\.\\VelaNoSuchDevice0"), kInvalidDeviceHandle);
  EXPECT_EQ(
      platform.OpenPath("\\\\?\\usb#vid_0000&pid_0000#0#{58d07210-27c1-11dd-bd0b-0800200c9a66}"),
      kInvalidDeviceHandle);
  EXPECT_EQ(platform.OpenPath("C:\\no\\such\\folder\\device"), kInvalidDeviceHandle);
  EXPECT_EQ(platform.OpenPath(nullptr), kInvalidDeviceHandle);
  platform.Close(kInvalidDeviceHandle);  // -1 is left alone
}

TEST(Win32Discovery, OpensAnExistingObjectAndClosesIt) {
  OverlappedPipe pipe;
  ASSERT_TRUE(pipe.Valid());
  Win32DevicePlatform platform;
  const DWORD before = ProcessHandleCount();
  const DeviceHandle handle = platform.OpenPath(pipe.Name().c_str());
  ASSERT_NE(handle, kInvalidDeviceHandle);
  EXPECT_EQ(ProcessHandleCount(), before + 1);
  platform.Close(handle);
  EXPECT_EQ(ProcessHandleCount(), before);
}

}  // namespace
