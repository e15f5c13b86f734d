// One whole exchange through the seam against the simulated device: open, read
// the identity record, write one flash block; the driver's transcript holds
// exactly what was sent, in order.

#include <gtest/gtest.h>

#include <vector>

#include "bootloader/Requests.h"
#include "tests/transport/SimFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Walks the transport through a complete job and checks it from three sides: the driver's
// transcript, the record read back, and the block in the simulated flash. The order of calls
// matters to the firmware: the details read follows its start request, and the block goes down the
// bulk pipe before the address that places it. Expected descriptors and record come from the
// simulated firmware itself.
TEST_F(SimTransportTest, OpenReadRecordAndWriteOneBlock) {
  sim_.AddDevice({});
  DeviceHandle handle = kInvalidDeviceHandle;
  // Called directly because the fixture's OpenDevice clears the transcript, and the five open-time
  // entries belong to the expected list.
  ASSERT_EQ(OpenBootloader(handle), 0);

  std::uint8_t record[128] = {};
  ASSERT_EQ(VendorWrite(handle, reqDetailsStart, nullptr, 0, 0), 0);
  ASSERT_EQ(VendorRead(handle, reqDetailsRead, record, sizeof record), 0);

  Bytes block(FlashBlockSize);
  // The cast keeps the low byte: index 36 gives 252, index 37 gives 259, stored as 3. Neighbouring
  // bytes differ, so a block shifted by one would not match.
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
    SimRequestKind kind;
    std::uint8_t descriptorType;
    SetupPacket setup;
    std::uint8_t pipe;
    Bytes data;
    std::uint32_t length;
    bool buffer;
    bool asynchronous;
  };
  using K = SimRequestKind;
  // Open-time requests are synchronous and the four transfers after them asynchronous. The
  // configuration is read twice, first 9 bytes, then the 32 its header announces.
  const std::vector<Expected> expected = {
      {K::kOpenPrepare, 0, {}, 0, {}, 0, false, false},
      {K::kGetDescriptor, 1, {}, 0, deviceDescriptor, 18, true, false},
      {K::kGetDescriptor, 2, {}, 0, configurationHeader, 9, true, false},
      {K::kGetDescriptor, 2, {}, 0, configuration, 32, true, false},
      {K::kOpenFinish, 0, {}, 0, {}, 0, false, false},
      {K::kControl, 0, {0x40, 0x10, 0, 0, 0}, 0, {}, 0, false, true},
      {K::kControl, 0, {0xC0, 0x90, 0, 0, 128}, 0, recordBytes, 128, true, true},
      {K::kBulk, 0, {}, 1, block, 512, true, true},
      {K::kControl, 0, {0x40, 0x52, 0, 0, 8}, 0, address, 8, true, true},
  };
  const auto t = sim_.Transcript();
  // Must stop the test on a mismatch, since the loop indexes both lists by the same counter.
  ASSERT_EQ(t.size(), expected.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t[i].kind, expected[i].kind);
    EXPECT_EQ(t[i].descriptorType, expected[i].descriptorType);
    EXPECT_EQ(t[i].setup, expected[i].setup);
    EXPECT_EQ(t[i].pipe, expected[i].pipe);
    EXPECT_EQ(t[i].data, expected[i].data);
    EXPECT_EQ(t[i].length, expected[i].length);
    EXPECT_EQ(t[i].buffer, expected[i].buffer);
    EXPECT_EQ(t[i].asynchronous, expected[i].asynchronous);
    EXPECT_TRUE(t[i].accepted);
  }
  EXPECT_TRUE(std::equal(details.begin(), details.end(), record));
  EXPECT_EQ(sim_.Firmware().Flash(Processor::kDsp), block);
  EXPECT_EQ(sim_.OpenHandleCount(), 0);
}

}  // namespace
