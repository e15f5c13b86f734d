// The identity record, the erase-status tests and the kind letter, read by byte
// offset and never past the end of the record.

#include <gtest/gtest.h>

#include <cstring>

#include "bootloader/DeviceDetails.h"
#include "bootloader/EraseStatus.h"
#include "sim/BootloaderFirmware.h"
#include "tests/support/IdentityRecord.h"

namespace {

// The terminating NUL is copied too, so a later reader stops there even when the following bytes
// are not zero. The caller keeps offset plus text length plus one within the 128 bytes of the
// record.
void PutText(DeviceDetailsRecord& r, std::size_t offset, const char* text) {
  std::memcpy(r.data() + offset, text, std::strlen(text) + 1);
}

TEST(DeviceDetailsParse, SampleRecord) {
  const DeviceDetails d = ParseDeviceDetails(BootloaderFirmware::SampleDetails());
  EXPECT_EQ(d.hwVersionMajor, 0);
  EXPECT_EQ(d.hwVersionMinor, 2);
  EXPECT_EQ(d.dspBuild, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(d.dspBuildKind, 1);
  EXPECT_EQ(d.serialNumber, "A1B2C3");
  EXPECT_TRUE(d.hasUiFields);
  EXPECT_EQ(d.uiBuild, (std::array<std::uint8_t, 4>{2, 0, 1, 7}));
  EXPECT_EQ(d.uiDeviceId, "T");
  EXPECT_EQ(d.deviceId, "Vela bootloader, ORBIS 2014");
}

// The tests' record builder starts from the same record as the simulated device.
TEST(DeviceDetailsParse, TheBuildersRecordIsTheSampleRecord) {
  EXPECT_EQ(IdentityRecord{}.Bytes(), BootloaderFirmware::SampleDetails());
}

// The byte offsets written out once, here, against the parser.
TEST(DeviceDetailsParse, FieldsComeFromTheirOffsets) {
  // Each field gets its own values, so a field read from a neighbour's offset shows up. 255 and
  // 200 do not fit a signed char and would come back negative if a byte were sign-extended. Bytes
  // 36 and 37 stay zero, which is why uiBuild, read from 35 to 38, is 9, 0, 0, 200.
  DeviceDetailsRecord r{};
  r[14] = 255;
  r[15] = 7;
  r[16] = 10;
  r[17] = 20;
  r[18] = 30;
  r[19] = 255;
  r[20] = 2;
  PutText(r, 25, "SN");
  r[33] = 0x73;
  r[34] = 0xF2;
  r[35] = 9;
  r[38] = 200;
  PutText(r, 39, "UI-ID");
  PutText(r, 64, "DEV");
  const DeviceDetails d = ParseDeviceDetails(r);
  EXPECT_EQ(d.hwVersionMajor, 255);
  EXPECT_EQ(d.hwVersionMinor, 7);
  EXPECT_EQ(d.dspBuild, (std::array<std::uint8_t, 4>{10, 20, 30, 255}));
  EXPECT_EQ(d.dspBuildKind, 2);
  EXPECT_EQ(d.serialNumber, "SN");
  EXPECT_TRUE(d.hasUiFields);
  EXPECT_EQ(d.uiBuild, (std::array<std::uint8_t, 4>{9, 0, 0, 200}));
  EXPECT_EQ(d.uiDeviceId, "UI-ID");
  EXPECT_EQ(d.deviceId, "DEV");
}

// Both marker bytes must match, and in the order 0x73, 0xF2; one right byte is not enough.
TEST(DeviceDetailsParse, SwappedOrPartialMarkerMeansNoUiFields) {
  IdentityRecord r;
  r.uiMarker = {0xF2, 0x73};
  EXPECT_FALSE(ParseDeviceDetails(r.Bytes()).hasUiFields);
  r.uiMarker = {0x73, 0x00};
  EXPECT_FALSE(ParseDeviceDetails(r.Bytes()).hasUiFields);
}

TEST(DeviceDetailsParse, TextWithoutNulEndsAtTheRecordEnd) {
  DeviceDetailsRecord r{};
  r.fill('x');
  const DeviceDetails d = ParseDeviceDetails(r);
  EXPECT_EQ(d.deviceId, std::string(128 - 64, 'x'));
  EXPECT_EQ(d.serialNumber, std::string(8, 'x'));  // the serial ends at its room
  EXPECT_EQ(d.uiDeviceId, std::string(128 - 39, 'x'));
}

// The serial is what lies in its room (offsets 25 to 32): one that fills it
// has no NUL before the UI marker, and the marker and the UI build are not its.
struct SerialRoomCase {
  const char* name;
  std::string stored;  // from offset 25 on, the rest of the room NUL
  bool uiMarker;
  std::string serial;
};

class SerialRoomTest : public ::testing::TestWithParam<SerialRoomCase> {};

TEST_P(SerialRoomTest, TheSerialEndsAtItsFirstNulOrItsRoom) {
  IdentityRecord r;
  if (!GetParam().uiMarker) r.uiMarker = {'X', 'Y'};
  DeviceDetailsRecord bytes = r.Bytes();
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[25 + i] =
        i < GetParam().stored.size() ? static_cast<std::uint8_t>(GetParam().stored[i]) : 0;
  }
  const DeviceDetails d = ParseDeviceDetails(bytes);
  EXPECT_EQ(d.serialNumber, GetParam().serial);
  EXPECT_EQ(d.hasUiFields, GetParam().uiMarker) << "the marker is still read as the marker";
}

INSTANTIATE_TEST_SUITE_P(
    Serials, SerialRoomTest,
    ::testing::Values(SerialRoomCase{"Short", "A1B2C3", true, "A1B2C3"},
                      SerialRoomCase{"SevenAndItsNul", "ABCDEFG", true, "ABCDEFG"},
                      SerialRoomCase{"EightBeforeTheUiMarker", "ABCDEFGH", true, "ABCDEFGH"},
                      SerialRoomCase{"EightBeforeOtherBytes", "ABCDEFGH", false, "ABCDEFGH"},
                      SerialRoomCase{"Empty", "", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Offset 128 is one past the last byte and gives an empty text instead of a read beyond the
// record.
TEST(DeviceDetailsParse, EmptyTextAndTextAtTheLastByte) {
  DeviceDetailsRecord r{};
  r[127] = 'Z';
  EXPECT_EQ(RecordText(r, 25), "");
  EXPECT_EQ(RecordText(r, 127), "Z");
  EXPECT_EQ(RecordText(r, 128), "");
}

class DspBuildKindTest : public ::testing::TestWithParam<DspBuildKindCase> {};

TEST_P(DspBuildKindTest, OneIsDEverythingElseIsR) {
  EXPECT_EQ(DspBuildKindLetter(GetParam().kind), GetParam().letter);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DspBuildKindTest, ::testing::ValuesIn(kDspBuildKinds));

TEST(EraseStatusTests, DspLooksAtByteZeroOnly) {
  EraseStatus s{};
  EXPECT_TRUE(DspEraseSucceeded(s));
  s[1] = 0xFF;
  EXPECT_TRUE(DspEraseSucceeded(s));
  s[0] = 0x01;
  EXPECT_FALSE(DspEraseSucceeded(s));
}

// Success needs both bytes: 0x34 in byte 1 counts for nothing once byte 0 is 0x23 instead of 0x22.
TEST(EraseStatusTests, UiNeeds22ToFinishAnd34ToSucceed) {
  EraseStatus s{};
  EXPECT_FALSE(UiEraseFinished(s));
  s[0] = 0x22;
  EXPECT_TRUE(UiEraseFinished(s));
  EXPECT_FALSE(UiEraseSucceeded(s));
  s[1] = 0x34;
  EXPECT_TRUE(UiEraseSucceeded(s));
  s[0] = 0x23;
  EXPECT_FALSE(UiEraseSucceeded(s));
}

}  // namespace
