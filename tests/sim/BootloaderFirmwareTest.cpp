// The simulated bootloader firmware: identity, connection, erase timing and the
// two status behaviours, flash placement, descriptors, and bad requests stalled.

#include "sim/BootloaderFirmware.h"

#include <gtest/gtest.h>

#include <vector>

#include "bootloader/Requests.h"
#include "tests/support/VirtualClock.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// BlockAddress: big-endian address, then four zero bytes.
Bytes Addr(std::uint32_t a) {
  // For example, 0x08010200 becomes 08 01 02 00 followed by the four zeros.
  return {static_cast<std::uint8_t>(a >> 24),
          static_cast<std::uint8_t>(a >> 16),
          static_cast<std::uint8_t>(a >> 8),
          static_cast<std::uint8_t>(a),
          0,
          0,
          0,
          0};
}

class FirmwareTest : public ::testing::Test {
 protected:
  bool Out(std::uint8_t request, std::uint16_t value = 0, Bytes data = {}) {
    // wLength is taken from the size of data, so a request whose two lengths disagree has to be
    // built by hand, as the bad-request cases do.
    SetupPacket s{kVendorOutRequestType, request, value, 0,
                  static_cast<std::uint16_t>(data.size())};
    return fw_.Control(s, data, nullptr);
  }
  // An IN request of length bytes; the reply lands in reply_.
  bool In(std::uint8_t request, std::uint16_t length) {
    // The 0xA5 fill and the count of 9999 let a test tell what the firmware wrote from what was
    // there before the request.
    reply_.assign(length, 0xA5);
    transferred_ = 9999;
    SetupPacket s{kVendorInRequestType, request, 0, 0, length};
    return fw_.Control(s, reply_, &transferred_);
  }
  bool Bulk(const Bytes& block) { return fw_.BulkOut(0x01, block); }
  static Bytes Address(std::uint32_t a) { return Addr(a); }

  VirtualClock clock_;
  // Built with a reference to clock_, so clock_ has to stay declared above it: members are
  // constructed in declaration order.
  BootloaderFirmware fw_{clock_};
  Bytes reply_;
  std::size_t transferred_ = 0;
};

// --- Identity ----------------------------------------------------------------------

TEST_F(FirmwareTest, SampleRecordLayout) {
  const auto r = BootloaderFirmware::SampleDetails();
  EXPECT_EQ(r[14], 0);
  EXPECT_EQ(r[15], 2);
  EXPECT_EQ((Bytes{r[16], r[17], r[18], r[19], r[20]}), (Bytes{1, 2, 3, 4, 1}));
  // The strings at 25, 39 and 64 are compared as C strings, so each needs its terminating zero
  // inside the record.
  EXPECT_STREQ(reinterpret_cast<const char*>(&r[25]), "A1B2C3");
  EXPECT_EQ(r[33], 0x73);
  EXPECT_EQ(r[34], 0xF2);
  EXPECT_EQ((Bytes{r[35], r[36], r[37], r[38]}), (Bytes{2, 0, 1, 7}));
  EXPECT_STREQ(reinterpret_cast<const char*>(&r[39]), "T");
  EXPECT_STREQ(reinterpret_cast<const char*>(&r[64]), "Vela bootloader, ORBIS 2014");
  const auto absent = BootloaderFirmware::DetailsWithoutUiMarker();
  EXPECT_EQ(absent[33], 0);
  EXPECT_EQ(absent[34], 0);
}

TEST_F(FirmwareTest, DetailsAreReadOnlyAfterDetailsStart) {
  // Without reqDetailsStart the read stalls, and the count is set to 0 in place of the 9999 that
  // In put there.
  EXPECT_FALSE(In(reqDetailsRead, 128));
  EXPECT_EQ(transferred_, 0u);
  EXPECT_TRUE(Out(reqDetailsStart));
  ASSERT_TRUE(In(reqDetailsRead, 128));
  EXPECT_EQ(transferred_, 128u);
  const auto r = BootloaderFirmware::SampleDetails();
  EXPECT_EQ(reply_, Bytes(r.begin(), r.end()));
}

TEST_F(FirmwareTest, LongerReadGetsTheWholeRecordAsAShortTransfer) {
  Out(reqDetailsStart);
  // The host asks for 200 bytes but the record has 128, so the transfer ends there and reply_[128]
  // still holds its fill.
  ASSERT_TRUE(In(reqDetailsRead, 200));
  EXPECT_EQ(transferred_, 128u);
  EXPECT_EQ(reply_[128], 0xA5) << "nothing past the record";
}

TEST_F(FirmwareTest, RequestWithoutDataStageIsTakenInEitherDirection) {
  std::size_t n = 5;
  // With wLength 0 there is no data stage for the direction bit to describe, so reqConnect is
  // accepted as an IN request too. The value 3 arrives as the connection number, and n drops from
  // 5 to 0.
  EXPECT_TRUE(fw_.Control({kVendorInRequestType, reqConnect, 3, 0, 0}, {}, &n));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(fw_.LastConnectionNumber(), 3);
}

TEST_F(FirmwareTest, DetailsCanBeReplaced) {
  auto r = BootloaderFirmware::DetailsWithoutUiMarker();
  // Byte 127 is the last of the record, so finding 0x55 in the reply shows that the replacement is
  // served to its end.
  r[127] = 0x55;
  fw_.SetDetails(r);
  Out(reqDetailsStart);
  ASSERT_TRUE(In(reqDetailsRead, 128));
  EXPECT_EQ(reply_[33], 0);
  EXPECT_EQ(reply_[127], 0x55);
}

TEST_F(FirmwareTest, ConnectRecordsTheConnectionNumber) {
  // The count adds up while the number is overwritten: 0x7ABC and then 17 leave a count of 2 and a
  // last number of 17.
  EXPECT_TRUE(Out(reqConnect, 0x7ABC));
  EXPECT_TRUE(Out(reqConnect, 17));
  EXPECT_EQ(fw_.ConnectCount(), 2);
  EXPECT_EQ(fw_.LastConnectionNumber(), 17);
}

TEST_F(FirmwareTest, RestartForgetsThePendingBlockAndTheArmedDetails) {
  // Two pieces of state are set up for the restart to drop. With the block gone the address
  // request has nothing to place, and with the details no longer armed the read stalls again.
  Out(reqDetailsStart);
  ASSERT_TRUE(Bulk(Bytes(512, 1)));
  EXPECT_TRUE(Out(reqRestart));
  EXPECT_EQ(fw_.RestartCount(), 1);
  EXPECT_FALSE(Out(reqBlockAddressDsp, 0, Address(kDspFlashBase)));
  EXPECT_FALSE(In(reqDetailsRead, 128));
}

// --- Erase and its status --------------------------------------------------------------

TEST_F(FirmwareTest, DefaultEraseTimesAreRealistic) {
  // The status tests below step through these defaults as 2999 + 1 and 3999 + 1 milliseconds.
  EXPECT_EQ(fw_.GetEraseBehaviour(Processor::kDsp).durationMs, 3000u);
  EXPECT_EQ(fw_.GetEraseBehaviour(Processor::kUi).durationMs, 4000u);
}

TEST_F(FirmwareTest, DspStatusStallsUntilTheEraseHasFinished) {
  EXPECT_FALSE(In(reqEraseStatusDsp, 32)) << "no erase started";
  ASSERT_TRUE(Out(reqEraseDsp));
  EXPECT_TRUE(fw_.EraseRunning(Processor::kDsp));
  EXPECT_FALSE(In(reqEraseStatusDsp, 32));
  // The clock first stops 1 ms short of the 3000 ms erase and then moves by that last one. At 2999
  // the status still stalls, and at exactly 3000 it answers, so the stall itself is how the DSP
  // side says it is busy.
  clock_.Advance(2999);
  EXPECT_FALSE(In(reqEraseStatusDsp, 32));
  clock_.Advance(1);
  ASSERT_TRUE(In(reqEraseStatusDsp, 32));
  EXPECT_EQ(transferred_, 32u);
  EXPECT_EQ(reply_[0], 0x00);
  EXPECT_FALSE(fw_.EraseRunning(Processor::kDsp));
  EXPECT_EQ(fw_.EraseCount(Processor::kDsp), 1);
}

TEST_F(FirmwareTest, DspEraseFailureIsInByteZero) {
  fw_.SetEraseBehaviour(Processor::kDsp, {.durationMs = 10, .dspStatus = 0x07});
  Out(reqEraseDsp);
  clock_.Advance(10);
  // The status request succeeds even when the erase did not, so the caller has to look at byte 0
  // and not just at the result of the transfer.
  ASSERT_TRUE(In(reqEraseStatusDsp, 32));
  EXPECT_EQ(reply_[0], 0x07);
}

TEST_F(FirmwareTest, UiStatusRepliesBusyThenFinishedWithItsOutcome) {
  EXPECT_FALSE(In(reqEraseStatusUi, 32)) << "no erase started";
  ASSERT_TRUE(Out(reqEraseUi));
  // Unlike the DSP status, this one answers while the erase runs. Byte 0 is 0x11 up to 3999 ms and
  // 0x22 from 4000 ms on, when byte 1 carries the outcome, 0x34 by default.
  ASSERT_TRUE(In(reqEraseStatusUi, 32));
  EXPECT_NE(reply_[0], 0x22);
  EXPECT_EQ(reply_[0], 0x11);
  clock_.Advance(3999);
  ASSERT_TRUE(In(reqEraseStatusUi, 32));
  EXPECT_NE(reply_[0], 0x22);
  clock_.Advance(1);
  ASSERT_TRUE(In(reqEraseStatusUi, 32));
  EXPECT_EQ(transferred_, 32u);
  EXPECT_EQ(reply_[0], 0x22);
  EXPECT_EQ(reply_[1], 0x34);
}

TEST_F(FirmwareTest, UiEraseOutcomeAndBusyByteAreConfigurable) {
  // uiBusyByte replaces the 0x11 sent while the erase runs and uiStatus replaces the outcome in
  // byte 1; the 0x22 that marks the end stays as it is.
  fw_.SetEraseBehaviour(Processor::kUi, {.durationMs = 50, .uiStatus = 0x35, .uiBusyByte = 0});
  Out(reqEraseUi);
  ASSERT_TRUE(In(reqEraseStatusUi, 32));
  EXPECT_EQ(reply_[0], 0x00);
  clock_.Advance(50);
  ASSERT_TRUE(In(reqEraseStatusUi, 32));
  EXPECT_EQ(reply_[0], 0x22);
  EXPECT_EQ(reply_[1], 0x35);
}

TEST_F(FirmwareTest, TheTwoErasesAreIndependent) {
  Out(reqEraseDsp);
  clock_.Advance(3000);
  EXPECT_TRUE(In(reqEraseStatusDsp, 32));
  // The clock has moved 3000 ms, yet this stalls because no UI erase was started: erase state is
  // kept per processor.
  EXPECT_FALSE(In(reqEraseStatusUi, 32));
  EXPECT_FALSE(fw_.EraseRunning(Processor::kUi));
}

// --- Flash -------------------------------------------------------------------------------

TEST_F(FirmwareTest, BlocksArePlacedAtTheirBigEndianAddressPerProcessor) {
  const Bytes a(512, 0xA1);
  const Bytes b(512, 0xB2);
  // Writing a block takes two steps. The bulk transfer leaves it pending, then the address request
  // places it, and the code of that request picks the processor. The order matters, since an
  // address with no block pending is stalled.
  ASSERT_TRUE(Bulk(a));
  ASSERT_TRUE(Out(reqBlockAddressDsp, 0, Address(kDspFlashBase + 512)));
  ASSERT_TRUE(Bulk(b));
  ASSERT_TRUE(Out(reqBlockAddressUi, 0, Address(kUiFlashBase)));

  const Bytes dsp = fw_.Flash(Processor::kDsp);
  // The image runs from the flash base to the end of the block placed highest, so a single block
  // at offset 512 gives 512 + 512 = 1024 bytes, with the unwritten first half reading as 0xFF.
  ASSERT_EQ(dsp.size(), 1024u);
  EXPECT_EQ(Bytes(dsp.begin(), dsp.begin() + 512), Bytes(512, 0xFF));
  EXPECT_EQ(Bytes(dsp.begin() + 512, dsp.end()), a);
  EXPECT_EQ(fw_.Flash(Processor::kUi), b);
  EXPECT_EQ(fw_.BlockAddresses(Processor::kDsp), (std::vector<std::uint32_t>{0x08010200}));
  EXPECT_EQ(fw_.BlockAddresses(Processor::kUi), (std::vector<std::uint32_t>{0x08020000}));
}

TEST_F(FirmwareTest, EraseClearsTheFlash) {
  ASSERT_TRUE(Bulk(Bytes(512, 1)));
  ASSERT_TRUE(Out(reqBlockAddressDsp, 0, Address(kDspFlashBase)));
  Out(reqEraseDsp);
  // The clock has not moved since the erase request, so the contents go when the erase starts and
  // not when it ends.
  EXPECT_TRUE(fw_.Flash(Processor::kDsp).empty());
}

TEST_F(FirmwareTest, LastBlockThatFitsIsTaken) {
  fw_.SetFlashSize(Processor::kUi, 2048);
  ASSERT_TRUE(Bulk(Bytes(512, 3)));
  // 1536 + 512 = 2048, so the block ends exactly at the end of the flash. The AddressPastEnd case
  // reaches one byte further.
  EXPECT_TRUE(Out(reqBlockAddressUi, 0, Address(kUiFlashBase + 1536)));
  EXPECT_EQ(fw_.Flash(Processor::kUi).size(), 2048u);
}

TEST_F(FirmwareTest, LaterBlockReplacesAnUnaddressedOne) {
  ASSERT_TRUE(Bulk(Bytes(512, 1)));
  // Only one block can be pending, so this one takes the place of the first and the flash receives
  // the 2s.
  ASSERT_TRUE(Bulk(Bytes(512, 2)));
  ASSERT_TRUE(Out(reqBlockAddressDsp, 0, Address(kDspFlashBase)));
  EXPECT_EQ(fw_.Flash(Processor::kDsp), Bytes(512, 2));
}

// --- Bad requests are stalled ----------------------------------------------------------

struct BadCase {
  const char* name;
  SetupPacket setup;
  Bytes data;
  bool blockFirst;  // a block is pending before the request
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.name;
}

// Adds the case parameter to the fixture; GoogleTest builds a new fixture per case, so the
// counters start at zero each time.
class FirmwareBadRequestTest : public FirmwareTest,
                               public ::testing::WithParamInterface<BadCase> {};

TEST_P(FirmwareBadRequestTest, IsStalled) {
  const BadCase& c = GetParam();
  // The details are armed first, so that DetailsWrongLength and DetailsAsOut stall for their own
  // reason and not because the record is unavailable. blockFirst does the same for the address
  // cases.
  Out(reqDetailsStart);
  if (c.blockFirst) {
    ASSERT_TRUE(Bulk(Bytes(512, 9)));
  }
  // The parameter is const, while Control is given a buffer it can write to, so the request works
  // on a copy.
  Bytes data = c.data;
  std::size_t n = 77;
  EXPECT_FALSE(fw_.Control(c.setup, data, &n));
  EXPECT_EQ(n, 0u);
  // Exactly one stall also shows that the preparation above went through. The checks that follow
  // show that a stalled request leaves the flash and the counters alone.
  EXPECT_EQ(fw_.StallCount(), 1);
  EXPECT_TRUE(fw_.Flash(Processor::kDsp).empty());
  EXPECT_TRUE(fw_.Flash(Processor::kUi).empty());
  EXPECT_EQ(fw_.ConnectCount(), 0);
  EXPECT_EQ(fw_.RestartCount(), 0);
}

// Each setup reads type, request, value, index, length. The addresses probe the edges:
// kDspFlashBase - 512 lies one block too low, and the UI base plus size - 511 ends at size + 1,
// one byte too far. 0xFFFFFE00 + 512 is exactly 2^32, which wraps to 0 in 32 bits, so an end
// computed that way would look small enough.
INSTANTIATE_TEST_SUITE_P(
    Requests, FirmwareBadRequestTest,
    ::testing::Values(
        BadCase{"UnknownCode", {0x40, 0x33, 0, 0, 0}, {}, false},
        BadCase{"UnknownInCode", {0xC0, 0x91, 0, 0, 4}, Bytes(4), false},
        BadCase{"DetailsWrongLength", {0xC0, reqDetailsRead, 0, 0, 64}, Bytes(64), false},
        BadCase{"DetailsAsOut", {0x40, reqDetailsRead, 0, 0, 128}, Bytes(128), false},
        BadCase{"ConnectWithData", {0x40, reqConnect, 1, 0, 2}, Bytes(2), false},
        BadCase{"ConnectAsStandard", {0x00, reqConnect, 1, 0, 0}, {}, false},
        BadCase{"StatusAsOut", {0x40, reqEraseStatusDsp, 0, 0, 32}, Bytes(32), false},
        BadCase{"RestartNonZeroIndex", {0x40, reqRestart, 0, 1, 0}, {}, false},
        BadCase{"StatusWrongLength", {0xC0, reqEraseStatusUi, 0, 0, 31}, Bytes(31), false},
        BadCase{
            "AddressWithoutBlock", {0x40, reqBlockAddressDsp, 0, 0, 8}, Addr(kDspFlashBase), false},
        BadCase{"AddressWrongLength",
                {0x40, reqBlockAddressDsp, 0, 0, 4},
                Bytes{0x08, 0x01, 0, 0},
                true},
        BadCase{"AddressBelowBase",
                {0x40, reqBlockAddressDsp, 0, 0, 8},
                Addr(kDspFlashBase - 512),
                true},
        BadCase{"AddressPastEnd",
                {0x40, reqBlockAddressUi, 0, 0, 8},
                Addr(kUiFlashBase + BootloaderFirmware::kDefaultUiFlashSize - 511),
                true},
        BadCase{"AddressFarAway", {0x40, reqBlockAddressUi, 0, 0, 8}, Addr(0xFFFFFE00), true},
        BadCase{"DataStageShorterThanWLength",
                {0x40, reqBlockAddressDsp, 0, 0, 8},
                Bytes{0x08, 0x01},
                true},
        BadCase{"StandardUnknownDescriptor", {0x80, 6, 0x0500, 0, 16}, Bytes(16), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FirmwareTest, AddressDuringTheEraseIsStalled) {
  Out(reqEraseDsp);
  ASSERT_TRUE(Bulk(Bytes(512, 1)));
  EXPECT_FALSE(Out(reqBlockAddressDsp, 0, Address(kDspFlashBase)));
  clock_.Advance(3000);
  // The block was sent once, before the stalled attempt. It is still pending when the erase ends
  // at 3000 ms, so the address alone is enough now.
  EXPECT_TRUE(Out(reqBlockAddressDsp, 0, Address(kDspFlashBase)));
}

TEST_F(FirmwareTest, BulkOfTheWrongSizeOrEndpointIsStalled) {
  EXPECT_FALSE(Bulk(Bytes(511, 1)));
  EXPECT_FALSE(Bulk(Bytes(513, 1)));
  EXPECT_FALSE(Bulk({}));
  EXPECT_FALSE(fw_.BulkOut(0x02, Bytes(512, 1)));
  // Read before the address request below, which would add a fifth stall. That request then shows
  // that none of the four refused transfers left a block pending.
  EXPECT_EQ(fw_.StallCount(), 4);
  EXPECT_FALSE(Out(reqBlockAddressDsp, 0, Address(kDspFlashBase)));
}

// --- Descriptors -----------------------------------------------------------------------

TEST_F(FirmwareTest, DescriptorsDescribeOneVendorInterfaceWithBulkOut) {
  const Bytes device = fw_.DeviceDescriptor();
  ASSERT_EQ(device.size(), 18u);
  EXPECT_EQ(device[0], 18);
  EXPECT_EQ(device[1], 1);
  EXPECT_EQ(device[17], 1) << "one configuration";

  const Bytes config = fw_.ConfigurationDescriptor();
  // The configuration and interface descriptors take 9 bytes each, which puts the first endpoint
  // descriptor at 18. The remaining 14 bytes are the size of two 7-byte endpoint descriptors, of
  // which the first is checked.
  ASSERT_EQ(config.size(), 32u);
  EXPECT_EQ(config[1], 2);
  // The total length is little-endian, as multi-byte fields in USB descriptors are, in contrast to
  // the big-endian block address.
  EXPECT_EQ(config[2] | (config[3] << 8), 32);
  EXPECT_EQ(config[4], 1) << "one interface";
  EXPECT_EQ(config[9 + 1], 4);
  EXPECT_EQ(config[9 + 5], 0xFF) << "vendor-specific class";
  EXPECT_EQ(config[18 + 1], 5);
  EXPECT_EQ(config[18 + 2], 0x01) << "endpoint 1 OUT";
  EXPECT_EQ(config[18 + 3], 0x02) << "bulk";
}

TEST_F(FirmwareTest, ProductStringIsTheBootloaderId) {
  EXPECT_EQ(fw_.ProductString(), "Vela bootloader, ORBIS 2014");
  const Bytes s = fw_.StringDescriptor(2);
  // The text is sent as UTF-16LE behind a two-byte header of length and type. Its 27 characters
  // give 2 + 54 = 56 bytes, and the V is followed by a zero byte.
  ASSERT_EQ(s.size(), 2u + 2 * 27);
  EXPECT_EQ(s[0], s.size());
  EXPECT_EQ(s[1], 3);
  EXPECT_EQ(s[2], 'V');
  EXPECT_EQ(s[3], 0);
  // String index 0 holds the supported language codes; 09 04 is 0x0409 in little-endian order, US
  // English. An index with no string gives an empty result.
  EXPECT_EQ(fw_.StringDescriptor(0), (Bytes{4, 3, 0x09, 0x04}));
  EXPECT_TRUE(fw_.StringDescriptor(9).empty());
  fw_.SetProductString("Other");
  EXPECT_EQ(fw_.StringDescriptor(2).size(), 12u);
}

TEST_F(FirmwareTest, StandardGetDescriptorIsAnswered) {
  Bytes buffer(64, 0);
  std::size_t n = 0;
  // The high byte of the value is the descriptor type and the low byte its index, so 0x0302 asks
  // for string 2. The count is the smaller of the descriptor's size and wLength: 18 of 64, 9 of
  // the configuration's 32, and 56 of 64.
  ASSERT_TRUE(fw_.Control({0x80, 6, 0x0100, 0, 64}, buffer, &n));
  EXPECT_EQ(n, 18u);
  ASSERT_TRUE(fw_.Control({0x80, 6, 0x0200, 0, 9}, buffer, &n));
  EXPECT_EQ(n, 9u);
  ASSERT_TRUE(fw_.Control({0x80, 6, 0x0302, 0x0409, 64}, buffer, &n));
  EXPECT_EQ(n, 56u);
  // Standard request 9 is SET_CONFIGURATION, which has no data stage.
  EXPECT_TRUE(fw_.Control({0x00, 9, 1, 0, 0}, {}, &n));
}

}  // namespace
