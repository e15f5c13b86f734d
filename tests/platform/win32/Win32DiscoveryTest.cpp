// SetupAPI listing and CreateFileA through the Win32 realisation, on a machine
// where no device of the bootloader's class is attached (Wine has none).

#include <gtest/gtest.h>

#include "platform/BootloaderDevice.h"
#include "platform/win32/Win32DevicePlatform.h"
#include "tests/platform/win32/PipeFixture.h"

namespace {

TEST(Win32Discovery, ListsNoDeviceOfTheBootloaderClass) {
  Win32DevicePlatform platform;
  const auto candidates = platform.ListCandidates(BootloaderInterfaceClass);
  ASSERT_TRUE(candidates.has_value());
  EXPECT_TRUE(candidates->empty());
}

TEST(Win32Discovery, ListingReleasesEveryHandle) {
  Win32DevicePlatform platform;
  // The first listing loads SetupAPI and opens the registry keys it caches.
  ASSERT_TRUE(platform.ListCandidates(BootloaderInterfaceClass).has_value());
  const DWORD before = ProcessHandleCount();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(platform.ListCandidates(BootloaderInterfaceClass).has_value());
  }
  EXPECT_EQ(ProcessHandleCount(), before);
}

TEST(Win32Discovery, OpeningAMissingPathGivesNoHandleAndSaysAbsent) {
  Win32DevicePlatform platform;
  for (const char* path : {"\\\\.\\VelaNoSuchDevice0",
                           "\\\\?\\usb#vid_0000&pid_0000#0#{58d07210-27c1-11dd-bd0b-0800200c9a66}",
                           "C:\\no\\such\\folder\\device"}) {
    SCOPED_TRACE(path);
    const OpenResult opened = platform.OpenPath(path);
    EXPECT_EQ(opened.handle, kInvalidDeviceHandle);
    EXPECT_EQ(opened.failure, OpenFailure::kAbsent);
  }
  EXPECT_EQ(platform.OpenPath("").handle, kInvalidDeviceHandle);
  platform.Close(kInvalidDeviceHandle);  // -1 is left alone
}

TEST(Win32Discovery, OpensAnExistingObjectAndClosesIt) {
  OverlappedPipe pipe;
  ASSERT_TRUE(pipe.Valid());
  Win32DevicePlatform platform;
  const DWORD before = ProcessHandleCount();
  const OpenResult opened = platform.OpenPath(pipe.Name());
  ASSERT_EQ(opened.failure, OpenFailure::kNone);
  ASSERT_NE(opened.handle, kInvalidDeviceHandle);
  EXPECT_EQ(ProcessHandleCount(), before + 1);
  platform.Close(opened.handle);
  EXPECT_EQ(ProcessHandleCount(), before);
}

}  // namespace
