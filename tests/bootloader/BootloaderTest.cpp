// The bootloader operations against the simulated device: what each sends,
// what it returns, and that every handle it opens is closed again.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "bootloader/BlockAddress.h"
#include "bootloader/Bootloader.h"
#include "bootloader/ConnectionNumber.h"
#include "bootloader/Requests.h"
#include "tests/bootloader/SimDevice.h"
#include "tests/support/ParamNames.h"
#include "transport/Transfers.h"

namespace {

// The number a connect made in the given calendar second carries: the first of
// a generator seeded with it.
std::uint16_t ConnectionNumberFor(std::int64_t calendarSeconds) {
  // The seed is the low 32 bits of the second. For seed 1 the draw is 1 * 1103515245 + 12345 =
  // 1103527590, whose bits 16 to 30 are 16838.
  ConnectionNumberGenerator generator(static_cast<std::uint32_t>(calendarSeconds));
  return generator.Next();
}

using param_names::PrintTo;

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::array<std::uint8_t, FlashBlockSize> Block(std::uint8_t fill) {
  std::array<std::uint8_t, FlashBlockSize> b{};
  b.fill(fill);
  return b;
}

TEST(BootloaderNoDevice, EstablishConnectionReturnsOneAndSendsNothing) {
  VirtualClock clock;
  ScopedActiveClock useClock(clock);
  SimPlatform sim(clock);  // an empty bus
  ScopedActivePlatform usePlatform(sim);

  DeviceHandle handle = kInvalidDeviceHandle;
  EXPECT_EQ(EstablishConnection(handle), 1);
  EXPECT_EQ(handle, kInvalidDeviceHandle);
  // Restarting with a handle that was never opened is allowed: it reports that there is no device
  // and sends nothing.
  EXPECT_EQ(RestartToNormal(handle), kTransferNoDevice);
  EXPECT_TRUE(sim.Transcript().empty());
  EXPECT_EQ(sim.OpenHandleCount(), 0);
}

class BootloaderTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the counts and the transcript start afresh
  // and can be compared with exact values.
  SimDevice device;
};

TEST_F(BootloaderTest, ConnectSendsTheNumberOfTheCurrentSecond) {
  DeviceHandle handle = kInvalidDeviceHandle;
  // Worked out from the virtual clock before the connect, so both use the same second.
  const std::uint16_t expected = ConnectionNumberFor(device.clock.CalendarSeconds());
  ASSERT_EQ(EstablishConnection(handle), 0);
  EXPECT_NE(handle, kInvalidDeviceHandle);
  EXPECT_EQ(device.Requests(), Concat(OpenSequence(), {"out 50 v=" + std::to_string(expected)}));
  EXPECT_EQ(device.Firmware().LastConnectionNumber(), expected);
  EXPECT_EQ(RestartToNormal(handle), 0);
  EXPECT_EQ(device.sim.OpenHandleCount(), 0);
  EXPECT_EQ(device.Firmware().RestartCount(), 1);
}

TEST_F(BootloaderTest, RefusedConnectLeavesTheDeviceOpenAndRestartStillRestartsAndCloses) {
  // Refuses the connect request itself, so the device has been opened by the time the attempt
  // fails.
  device.sim.InjectFault(
      {SimFault::kRefuseAtSubmit, std::nullopt, SimRequestKind::kControl, reqConnect, 1});
  DeviceHandle handle = kInvalidDeviceHandle;
  EXPECT_EQ(EstablishConnection(handle), kConnectRefused);
  // A failed connect can still hand back an open handle. The caller then has to pass it to
  // RestartToNormal, which is what closes it.
  ASSERT_NE(handle, kInvalidDeviceHandle);
  EXPECT_EQ(device.sim.OpenHandleCount(), 1);

  EXPECT_EQ(RestartToNormal(handle), 0);
  EXPECT_EQ(device.sim.OpenHandleCount(), 0);
  const std::vector<std::string> requests = device.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back(), "out 51");
  EXPECT_EQ(device.Firmware().RestartCount(), 1);
}

TEST_F(BootloaderTest, FailedRestartStillCloses) {
  DeviceHandle handle = kInvalidDeviceHandle;
  ASSERT_EQ(EstablishConnection(handle), 0);
  device.sim.InjectFault(
      {SimFault::kCompleteWithFailure, std::nullopt, SimRequestKind::kControl, reqRestart, 1});
  // The failure is reported, but the handle is closed all the same and no completion is left
  // behind.
  EXPECT_NE(RestartToNormal(handle), 0);
  EXPECT_EQ(device.sim.OpenHandleCount(), 0);
  EXPECT_EQ(device.sim.LiveCompletionCount(), 0);
}

TEST_F(BootloaderTest, TwoConnectionsInTheSameSecondSendTheSameNumber) {
  // 123,400 ms puts the clock 0.4 s into second 123, which leaves 0.6 s before the number would
  // change.
  device.clock.Advance(123'400);  // somewhere inside a second, with room left in it
  DeviceHandle first = kInvalidDeviceHandle;
  ASSERT_EQ(EstablishConnection(first), 0);
  const std::uint16_t firstNumber = device.Firmware().LastConnectionNumber();
  RestartToNormal(first);
  DeviceHandle second = kInvalidDeviceHandle;
  ASSERT_EQ(EstablishConnection(second), 0);
  RestartToNormal(second);
  // Guards the comparison below: had the clock passed into the next second, equal numbers could no
  // longer be expected.
  ASSERT_EQ(device.clock.CalendarSeconds(), 1'800'000'000 + 123);  // still the same second
  EXPECT_EQ(device.Firmware().LastConnectionNumber(), firstNumber);
  EXPECT_EQ(device.Firmware().ConnectCount(), 2);
}

TEST(ConnectionNumber, SameSeedSameNumberAndAlwaysFifteenBits) {
  // (1'800'000'000 * 1103515245 + 12345) mod 2^32, bits 16 to 30.
  EXPECT_EQ(ConnectionNumberFor(1'800'000'000), 6250);
  // The classic generator's first draw from seed 1 is 16838: the same on every platform.
  EXPECT_EQ(ConnectionNumberFor(1), 16838);
  bool differs = false;
  // Checks 2000 seconds in a row against the 15-bit maximum, 2^15 - 1 = 32767. One pair of
  // neighbours that differ is enough to show that the number depends on the second.
  for (std::int64_t s = 1'700'000'000; s < 1'700'002'000; ++s) {
    EXPECT_LE(ConnectionNumberFor(s), 32767);
    if (ConnectionNumberFor(s) != ConnectionNumberFor(s + 1)) differs = true;
  }
  EXPECT_TRUE(differs);
}

TEST(BlockAddressRecord, BigEndianAddressThenFourZeroBytes) {
  EXPECT_EQ(MakeBlockAddress(0x08010200),
            (BlockAddress{0x08, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00}));
  // Four different bytes, all with the top bit set, would reveal a swapped order or a sign
  // extension.
  EXPECT_EQ(MakeBlockAddress(0xA1B2C3D4),
            (BlockAddress{0xA1, 0xB2, 0xC3, 0xD4, 0x00, 0x00, 0x00, 0x00}));
}

struct BlockCase {
  const char* name;
  Processor processor;
  std::uint32_t address;
  const char* addressRequest;
};

class WriteFlashBlockTest : public ::testing::TestWithParam<BlockCase> {
 protected:
  SimDevice device;
};

TEST_P(WriteFlashBlockTest, SendsTheBlockThenItsAddress) {
  const BlockCase& c = GetParam();
  DeviceHandle handle = kInvalidDeviceHandle;
  ASSERT_EQ(EstablishConnection(handle), 0);
  const auto block = Block(0x5A);
  EXPECT_EQ(WriteFlashBlock(handle, c.processor, c.address, block.data()), kBlockWritten);
  RestartToNormal(handle);

  const std::vector<std::string> r = device.Requests();
  // Four requests follow the open sequence: connect, bulk block, address and restart. The fixed
  // index 6 for the block therefore relies on an open sequence of five entries, with the connect
  // at index 5.
  ASSERT_EQ(r.size(), OpenSequence().size() + 4);
  EXPECT_EQ(r[6], "bulk p1 n=512");
  EXPECT_EQ(r[7], c.addressRequest);
  const auto transcript = device.sim.Transcript();
  // The transcript is indexed like the request list, so entry 6 is the bulk transfer and holds the
  // 512 bytes sent.
  EXPECT_EQ(transcript[6].data, std::vector<std::uint8_t>(block.begin(), block.end()));
  const Processor target = c.processor == Processor::kDsp ? Processor::kDsp : Processor::kUi;
  EXPECT_EQ(device.Firmware().BlockAddresses(target), std::vector<std::uint32_t>{c.address});
}

// The processor selects the request: 52 for the DSP and 53 for the UI. The second DSP block starts
// 512 bytes, 0x200, after the base 0x08010000, hence the bytes 08 01 02 00.
INSTANTIATE_TEST_SUITE_P(Blocks, WriteFlashBlockTest,
                         ::testing::Values(BlockCase{"SecondDspBlock", Processor::kDsp,
                                                     kDspFlashBase + 512,
                                                     "out 52 08 01 02 00 00 00 00 00"},
                                           BlockCase{"FirstUiBlock", Processor::kUi, kUiFlashBase,
                                                     "out 53 08 02 00 00 00 00 00 00"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BootloaderTest, NoBlockGivesOneAndSendsNothing) {
  DeviceHandle handle = kInvalidDeviceHandle;
  ASSERT_EQ(EstablishConnection(handle), 0);
  // Opening and connecting are already in the transcript, so the calls without a block are checked
  // against this count and not against zero.
  const std::size_t before = device.sim.Transcript().size();
  EXPECT_EQ(WriteFlashBlock(handle, Processor::kDsp, kDspFlashBase, nullptr), kBlockMissing);
  EXPECT_EQ(WriteFlashBlock(handle, Processor::kUi, kUiFlashBase, nullptr), kBlockMissing);
  EXPECT_EQ(device.sim.Transcript().size(), before);
  RestartToNormal(handle);
}

TEST_F(BootloaderTest, FailedBulkStageSendsNoAddress) {
  DeviceHandle handle = kInvalidDeviceHandle;
  ASSERT_EQ(EstablishConnection(handle), 0);
  device.sim.InjectFault(
      {SimFault::kCompleteWithFailure, std::nullopt, SimRequestKind::kBulk, std::nullopt, 1});
  const auto block = Block(1);
  EXPECT_EQ(WriteFlashBlock(handle, Processor::kDsp, kDspFlashBase, block.data()),
            kBlockBulkFailed);
  // Checked before the restart, which would add its own request at the end. With the bulk transfer
  // last, no address was sent after the failure.
  EXPECT_EQ(device.Requests().back(), "bulk p1 n=512");
  EXPECT_TRUE(device.Firmware().BlockAddresses(Processor::kDsp).empty());
  RestartToNormal(handle);
  EXPECT_EQ(device.sim.LiveCompletionCount(), 0);
}

TEST_F(BootloaderTest, RefusedAddressGivesThree) {
  DeviceHandle handle = kInvalidDeviceHandle;
  ASSERT_EQ(EstablishConnection(handle), 0);
  // The bulk stage succeeds here and the address request is refused, so the result must name the
  // second stage.
  device.sim.InjectFault(
      {SimFault::kRefuseAtSubmit, std::nullopt, SimRequestKind::kControl, reqBlockAddressUi, 1});
  const auto block = Block(2);
  EXPECT_EQ(WriteFlashBlock(handle, Processor::kUi, kUiFlashBase, block.data()),
            kBlockAddressFailed);
  RestartToNormal(handle);
}

TEST_F(BootloaderTest, WriteOnNoDeviceFailsAtTheBulkStage) {
  const auto block = Block(3);
  // The block is valid, so the missing-block check passes and the invalid handle is noticed at the
  // first transfer, before anything reaches the bus.
  EXPECT_EQ(WriteFlashBlock(kInvalidDeviceHandle, Processor::kDsp, kDspFlashBase, block.data()),
            kBlockBulkFailed);
  EXPECT_TRUE(device.sim.Transcript().empty());
}

}  // namespace
