// The Win32 realisation's SetupAPI walk over devices that Wine lists as
// present: the description's size report, the interface detail record with its
// size field, and a path that does not open.

#include <gtest/gtest.h>

#include <cstring>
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
  void TearDown() override {
    EXPECT_EQ(platform_.LiveListCount(), 0);
    EXPECT_EQ(platform_.LiveCompletionCount(), 0);
  }
  Win32DevicePlatform platform_;
};

TEST_F(Win32RegisteredDevice, WalksTheDeviceToItsInterfacePath) {
  RegisteredDevice device(kTestClass, "ROOT\\VELATEST\\0000", "Vela bootloader, ORBIS 2014");
  ASSERT_TRUE(device.Valid());

  const DeviceListToken list = platform_.ListDevices(kTestClass);
  ASSERT_NE(list, kNoDeviceList);
  EXPECT_TRUE(platform_.DeviceAt(list, 0));
  EXPECT_FALSE(platform_.DeviceAt(list, 1));

  std::uint32_t required = 0;
  EXPECT_EQ(platform_.ReadDescription(list, 0, nullptr, 0, &required),
            DescriptionRead::kBufferTooSmall);
  EXPECT_EQ(required, 28u) << "27 characters and the terminator";
  std::vector<char> text(2 * required, '\0');
  EXPECT_EQ(platform_.ReadDescription(list, 0, text.data(), 10, &required),
            DescriptionRead::kBufferTooSmall);
  EXPECT_EQ(required, 28u);
  ASSERT_EQ(platform_.ReadDescription(list, 0, text.data(), required, &required),
            DescriptionRead::kOk);
  EXPECT_STREQ(text.data(), "Vela bootloader, ORBIS 2014");

  InterfaceToken iface = 0;
  ASSERT_TRUE(platform_.InterfaceAt(list, kTestClass, 0, &iface));
  EXPECT_FALSE(platform_.InterfaceAt(list, kTestClass, 1, &iface));
  const std::uint32_t size = platform_.InterfaceDetailSize(list, iface);
  ASSERT_GT(size, 8u);
  std::vector<unsigned char> record(size);
  const char* path = platform_.FetchInterfaceDetail(list, iface, record.data(), size);
  ASSERT_NE(path, nullptr) << "SetupAPI accepts the record's size field only at this build's size";
  EXPECT_EQ(path, device.InterfacePath());
  EXPECT_EQ(path, std::string("\\\\?\\root#velatest#0000#{58d07210-27c1-11dd-bd0b-0800200c9a01}"));
  std::uint32_t fixedSize = 0;
  std::memcpy(&fixedSize, record.data(), sizeof fixedSize);
  EXPECT_EQ(fixedSize, sizeof(void*) == 8 ? 8u : 5u);

  // A record one byte short of the path is refused, not overrun.
  std::vector<unsigned char> tooSmall(size - 1);
  EXPECT_EQ(platform_.FetchInterfaceDetail(list, iface, tooSmall.data(), size - 1), nullptr);
  EXPECT_EQ(platform_.FetchInterfaceDetail(list, iface, record.data(), 4), nullptr);

  // No driver serves the path.
  EXPECT_EQ(platform_.OpenPath(path), kInvalidDeviceHandle);
  platform_.ReleaseList(list);
}

TEST_F(Win32RegisteredDevice, DescriptionStoredWithoutTerminatorIsTerminated) {
  RegisteredDevice device(kTestClass, "ROOT\\VELATEST\\0001", "Vela bootloader, ORBIS 2014",
                          /*terminated=*/false);
  ASSERT_TRUE(device.Valid());
  const DeviceListToken list = platform_.ListDevices(kTestClass);
  ASSERT_NE(list, kNoDeviceList);
  std::uint32_t required = 0;
  EXPECT_EQ(platform_.ReadDescription(list, 0, nullptr, 0, &required),
            DescriptionRead::kBufferTooSmall);
  std::vector<char> text(2 * required + 2, 'x');
  // Offered exactly what the registry reports: no room for a terminator yet.
  const std::uint32_t reported = required;
  const DescriptionRead first =
      platform_.ReadDescription(list, 0, text.data(), reported, &required);
  if (first == DescriptionRead::kBufferTooSmall) {
    EXPECT_EQ(required, reported + 1);
    ASSERT_EQ(platform_.ReadDescription(list, 0, text.data(), required, &required),
              DescriptionRead::kOk);
  } else {
    ASSERT_EQ(first, DescriptionRead::kOk);  // the registry added the terminator itself
  }
  EXPECT_STREQ(text.data(), "Vela bootloader, ORBIS 2014");
  platform_.ReleaseList(list);
}

TEST_F(Win32RegisteredDevice, DevicesAreListedInOneFixedOrder) {
  RegisteredDevice first(kTestClass, "ROOT\\VELATEST\\0002", "first");
  RegisteredDevice second(kTestClass, "ROOT\\VELATEST\\0003", "second");
  ASSERT_TRUE(first.Valid());
  ASSERT_TRUE(second.Valid());
  std::vector<std::string> seen[2];
  for (auto& walk : seen) {
    const DeviceListToken list = platform_.ListDevices(kTestClass);
    ASSERT_NE(list, kNoDeviceList);
    for (std::uint32_t i = 0; platform_.DeviceAt(list, i); ++i) {
      char text[32] = {};
      std::uint32_t required = 0;
      ASSERT_EQ(platform_.ReadDescription(list, i, text, sizeof text, &required),
                DescriptionRead::kOk);
      walk.push_back(text);
      InterfaceToken iface = 0;
      EXPECT_TRUE(platform_.InterfaceAt(list, kTestClass, i, &iface));
    }
    platform_.ReleaseList(list);
  }
  ASSERT_EQ(seen[0].size(), 2u);
  EXPECT_EQ(seen[0], seen[1]);
}

}  // namespace
