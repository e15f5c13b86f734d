// One whole exchange through the seam against the simulated device: open, read
// the identity record, write one flash block; the driver's transcript holds
// exactly what was sent, in order.

#include <gtest/gtest.h>

#include <vector>

#include "bootloader/Requests.h"
#include "tests/transport/SimFixture.h"
#include "transport/ControlCodes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST_F(SimTransportTest, OpenReadRecordAndWriteOneBlock) {
  sim_.AddDevice({});
  DeviceHandle handle = kInvalidDeviceHandle;
  ASSERT_EQ(OpenBootloader(handle), 0);

  std::uint8_t record[128] = {};
  ASSERT_EQ(VendorWrite(handle, reqDetailsStart, nullptr, 0, 0), 0);
  ASSERT_EQ(VendorRead(handle, reqDetailsRead, record, sizeof record), 0);

  Bytes block(FlashBlockSize);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_EQ(BulkWrite(handle, kFlashPipe, block.data(), FlashBlockSize), 0);
  const Bytes address = {0x08, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  ASSERT_EQ(VendorWrite(handle, reqBlockAddressDsp, address.data(), 8, 0), 0);
  CloseDevice(handle);

  const auto details = BootloaderFirmware::SampleDetails();
  const Bytes recordBytes(details.begin(), details.end());
  const Bytes deviceDescriptor = sim_.Firmware().DeviceDescriptor();
  const Bytes configuration = sim_.Firmware().ConfigurationDescriptor();
  const Bytes configurationHeader(configuration.begin(), configuration.begin() + 9);

  struct Expected {
    std::uint32_t code;
    Bytes block;
    Bytes data;
    std::uint32_t outLength;
    bool outBuffer;
    bool asynchronous;
  };
  const std::vector<Expected> expected = {
      {IoctlOpenPrepare, {0x00, 0x01}, {0x00, 0x01}, 2, true, false},
      {IoctlGetDescriptor, {1, 0, 0, 0}, deviceDescriptor, 18, true, false},
      {IoctlGetDescriptor, {2, 0, 0, 0}, configurationHeader, 9, true, false},
      {IoctlGetDescriptor, {2, 0, 0, 0}, configuration, 32, true, false},
      {IoctlOpenFinish, {}, {}, 0, false, false},
      {IoctlControlTransfer, {0x00, 0x40, 0x10, 0, 0, 0, 0, 0, 0}, {}, 0, false, true},
      {IoctlControlTransfer,
       {0x00, 0xC0, 0x90, 0, 0, 0, 0, 0x80, 0x00},
       recordBytes,
       128,
       true,
       true},
      {IoctlBulkWrite, {0x00, 0x01}, block, 512, true, true},
      {IoctlControlTransfer, {0x00, 0x40, 0x52, 0, 0, 0, 0, 0x08, 0x00}, address, 8, true, true},
  };
  const auto t = sim_.Transcript();
  ASSERT_EQ(t.size(), expected.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t[i].code, expected[i].code);
    EXPECT_EQ(t[i].requestBlock, expected[i].block);
    EXPECT_EQ(t[i].data, expected[i].data);
    EXPECT_EQ(t[i].outLength, expected[i].outLength);
    EXPECT_EQ(t[i].outBuffer, expected[i].outBuffer);
    EXPECT_EQ(t[i].asynchronous, expected[i].asynchronous);
    EXPECT_TRUE(t[i].accepted);
  }
  EXPECT_TRUE(std::equal(details.begin(), details.end(), record));
  EXPECT_EQ(sim_.Firmware().Flash(FlashTarget::kDsp), block);
  EXPECT_EQ(sim_.OpenHandleCount(), 0);
}

}  // namespace
