// The Win32 realisation's SetupAPI walk over devices that Wine lists as
// present: the description read from the registry, the path from the interface
// detail record with its size field, and a path that does not open.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/win32/Win32DevicePlatform.h"
#include "tests/platform/win32/RegisteredDevice.h"

namespace {

// A class of these tests' own, so that nothing else sees their devices.
constexpr InterfaceClassId kTestClass = {
    0x58D07210, 0x27C1, 0x11DD, {0xBD, 0x0B, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x01}};

class Win32RegisteredDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RunningUnderWine()) GTEST_SKIP() << "lists devices through Wine's device registry";
  }
  void TearDown() override { EXPECT_EQ(platform_.LiveCompletionCount(), 0); }

  std::vector<DeviceCandidate> List() {
    auto candidates = platform_.ListCandidates(kTestClass);
    EXPECT_TRUE(candidates.has_value());
    return candidates.value_or(std::vector<DeviceCandidate>{});
  }

  Win32DevicePlatform platform_;
};

TEST_F(Win32RegisteredDevice, ListsTheDescriptionAndTheInterfacePath) {
  RegisteredDevice device(kTestClass, "ROOT\\VELATEST\\0000", "Vela bootloader, ORBIS 2014");
  ASSERT_TRUE(device.Valid());
  const std::vector<DeviceCandidate> candidates = List();
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].description, std::optional<std::string>("Vela bootloader, ORBIS 2014"));
  // SetupAPI hands the path over only when the record's size field holds this
  // build's size.
  EXPECT_EQ(candidates[0].path, device.InterfacePath());
  EXPECT_EQ(candidates[0].path,
            std::string("\\\\?\\root#velatest#0000#{58d07210-27c1-11dd-bd0b-0800200c9a01}"));
  // No driver serves the path.
  const OpenResult opened = platform_.OpenPath(candidates[0].path);
  EXPECT_EQ(opened.handle, kInvalidDeviceHandle);
  EXPECT_NE(opened.failure, OpenFailure::kNone);
}

TEST_F(Win32RegisteredDevice, DescriptionStoredWithoutTerminatorIsReadWhole) {
  RegisteredDevice device(kTestClass, "ROOT\\VELATEST\\0001", "Vela bootloader, ORBIS 2014",
                          /*terminated=*/false);
  ASSERT_TRUE(device.Valid());
  const std::vector<DeviceCandidate> candidates = List();
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].description, std::optional<std::string>("Vela bootloader, ORBIS 2014"));
}

TEST_F(Win32RegisteredDevice, DevicesAreListedInOneFixedOrder) {
  RegisteredDevice first(kTestClass, "ROOT\\VELATEST\\0002", "first");
  RegisteredDevice second(kTestClass, "ROOT\\VELATEST\\0003", "second");
  ASSERT_TRUE(first.Valid());
  ASSERT_TRUE(second.Valid());
  std::vector<std::string> seen[2];
  for (auto& walk : seen) {
    for (const DeviceCandidate& c : List()) {
      ASSERT_TRUE(c.description.has_value());
      walk.push_back(*c.description);
      EXPECT_FALSE(c.path.empty());
    }
  }
  ASSERT_EQ(seen[0].size(), 2u);
  EXPECT_EQ(seen[0], seen[1]);
}

}  // namespace
