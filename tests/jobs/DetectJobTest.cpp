// The Detect job's report, line for line, and its four failure lines, against
// the simulated device.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "bootloader/Requests.h"
#include "jobs/CommandMailbox.h"
#include "jobs/DeviceText.h"
#include "jobs/Jobs.h"
#include "tests/bootloader/SimDevice.h"
#include "tests/support/ExpectedLog.h"
#include "tests/support/IdentityRecord.h"
#include "tests/support/ParamNames.h"
#include "tests/support/RecordingWindow.h"
#include "transport/Discovery.h"

namespace {

using param_names::PrintTo;

using expected_log::kSeparator;
const std::string& kShort = expected_log::kShortSeparator;

// The parentheses of this call keep a braced list together inside EXPECT_EQ, whose macro would
// otherwise split its arguments at the list's commas.
std::vector<std::string> Lines(std::initializer_list<std::string> l) {
  return l;
}

// GoogleTest builds a new fixture for each test, so faults, record edits and logged text do not
// carry over from one test to the next. AbortRequested is no member of it and does outlive a test.
class DetectJobTest : public ::testing::Test {
 protected:
  SimDevice device;
  RecordingWindow window;

  // Runs the job; the device must be closed afterwards whatever happened.
  JobOutcome Run() {
    const JobOutcome outcome = RunDetectJob(window).outcome;
    // EXPECT and not ASSERT, here and below: ASSERT cannot be used in a function that returns a
    // value, and a leaked handle should be reported without hiding the job's outcome.
    EXPECT_EQ(device.sim.OpenHandleCount(), 0);
    EXPECT_EQ(device.sim.LiveCompletionCount(), 0);
    return outcome;
  }

  // The sample record with the changes edit makes to its fields.
  void SetDetails(const std::function<void(IdentityRecord&)>& edit) {
    // Starts from the sample values, so a test names just the fields it cares about. The whole
    // record is replaced at once, which has to happen before Run() for the job to read it.
    IdentityRecord r;
    edit(r);
    device.Firmware().SetDetails(r.Bytes());
  }
};

TEST_F(DetectJobTest, SampleDeviceLineForLine) {
  AbortRequested.store(1);  // a stale press changes nothing; the job clears it
  EXPECT_EQ(Run(), JobOutcome::kSucceeded);
  EXPECT_EQ(window.LogLines(), expected_log::SampleDetectLog());
  // Each piece is its own append, every line end travels as "\r\n".
  EXPECT_EQ(window.LogTexts(),
            Lines({kSeparator + "\r\n", "Looking for Vela bootloader...", "Done.\r\n",
                   "Reading details...", "Done.\r\n", kShort + "\r\n", "DSP Details:\r\n",
                   "Dev ID:\tVela bootloader, ORBIS 2014\r\n", "Build:\t1.2.3.4 d\r\n",
                   "Dev SN:\tA1B2C3\r\n", "HW Ver:\t0.2\r\n", kShort + "\r\n",
                   "UI CPU Details:\r\n", "Build:\t2.0.1.7\r\n", "Dev ID:\tT\r\n"}));
  EXPECT_TRUE(window.ProgressCalls().empty());
  EXPECT_EQ(AbortRequested.load(), 0);
  // The comparison covers the whole transcript: after the open sequence come the details start and
  // one 128-byte read, and any further request would fail the test.
  std::vector<std::string> expected = OpenSequence();
  expected.push_back("out 10");
  expected.push_back("in 90 n=128");
  EXPECT_EQ(device.Requests(), expected);  // no connect, no restart
  EXPECT_EQ(device.Firmware().RestartCount(), 0);
  EXPECT_EQ(device.Firmware().ConnectCount(), 0);
}

// A device's texts never reach the log raw: a control byte would clear the
// terminal, retitle it, or start a forged log line.
TEST_F(DetectJobTest, DeviceTextsShowControlAndNonAsciiBytesEscaped) {
  // The id still contains BootloaderId between the hostile bytes, so the job accepts the device
  // and prints every field.
  SetDetails([](IdentityRecord& r) {
    r.deviceId = std::string("\x1b]0;x\x07\x1b[2J") + BootloaderId + "\r\nFAKE:\tline\x80";
    r.serialNumber = "\x1b\\A\x7f\xff~";  // up to the UI marker
    r.uiDeviceId = "\x01T\x1f";
  });
  EXPECT_EQ(Run(), JobOutcome::kSucceeded);
  const std::vector<std::string> texts = window.LogTexts();
  // Skips the seven appends before the device id: the separator, two each for looking and reading,
  // the short separator and the "DSP Details:" heading.
  const std::vector<std::string> shown(texts.begin() + 7, texts.end());
  EXPECT_EQ(shown, Lines({"Dev ID:\t\\x1b]0;x\\x07\\x1b[2JVela bootloader, ORBIS "
                          "2014\\x0d\\x0aFAKE:\\x09line\\x80\r\n",
                          "Build:\t1.2.3.4 d\r\n", "Dev SN:\t\\x1b\\\\A\\x7f\\xff~\r\n",
                          "HW Ver:\t0.2\r\n", kShort + "\r\n", "UI CPU Details:\r\n",
                          "Build:\t2.0.1.7\r\n", "Dev ID:\t\\x01T\\x1f\r\n"}));
}

// Pins the three outcomes byte by byte: 0x20 to 0x7E stay as they are, except that a backslash is
// doubled, and the rest become \x and two lower-case hex digits. Doubling keeps the text
// unambiguous: a device that sends the four characters \x1b shows as \\x1b, unlike a real escape
// byte.
TEST(EscapedDeviceText, EveryByteValue) {
  // An int counter, because an 8-bit one would wrap from 255 to 0 and never reach 256.
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string raw(1, static_cast<char>(b));
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", b);
    const bool printable = b >= 0x20 && b < 0x7F;
    const std::string expected = b == '\\' ? "\\\\" : printable ? raw : std::string(hex);
    EXPECT_EQ(EscapedDeviceText(raw), expected);
  }
  EXPECT_EQ(EscapedDeviceText(""), "");
  EXPECT_EQ(EscapedDeviceText("Vela bootloader, ORBIS 2014"), "Vela bootloader, ORBIS 2014");
}

// Does without the fixture, since that brings a device along. Locals are destroyed in reverse
// order, so each scoped guard goes before the clock or platform it was given.
TEST(DetectJobNoDevice, OneLineNotFound) {
  VirtualClock clock;
  ScopedActiveClock useClock(clock);
  SimPlatform sim(clock);
  ScopedActivePlatform usePlatform(sim);
  RecordingWindow window;
  EXPECT_EQ(RunDetectJob(window), JobOutcome::kFailed);
  EXPECT_EQ(window.LogTexts(), expected_log::DetectNotFoundTexts());
  // With nothing to open, not one request may be sent.
  EXPECT_TRUE(sim.Transcript().empty());
}

struct DetectFault {
  const char* name;
  SimFault fault;
  std::uint8_t request;
  const char* line;
};

class DetectFaultTest : public DetectJobTest, public ::testing::WithParamInterface<DetectFault> {};

// The fault is limited to the control request with the given code, so the opening before it
// succeeds and the log gets as far as the reading step. Run() also checks that the failed job
// closed its handle.
TEST_P(DetectFaultTest, EndsWithItsLineAndTheDeviceClosed) {
  const DetectFault& c = GetParam();
  device.sim.InjectFault({c.fault, std::nullopt, SimRequestKind::kControl, c.request, 1});
  EXPECT_EQ(Run(), JobOutcome::kFailed);
  EXPECT_EQ(window.LogLines(), expected_log::DetectReadFailedLog(c.line));
}

// Refusal at submit and failure at completion must look the same to the user, as must a failed
// read and a short one. The names become part of the test names, so they have to be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Faults, DetectFaultTest,
    ::testing::Values(
        DetectFault{"StartRefused", SimFault::kRefuseAtSubmit, reqDetailsStart, "Error1!"},
        DetectFault{"StartFails", SimFault::kCompleteWithFailure, reqDetailsStart, "Error1!"},
        DetectFault{"ReadFails", SimFault::kCompleteWithFailure, reqDetailsRead, "Error2!"},
        DetectFault{"ReadShort", SimFault::kShortReply, reqDetailsRead, "Error2!"}),
    [](const auto& info) { return std::string(info.param.name); });

// A device that is present but cannot be opened gives the same log as no device at all.
TEST_F(DetectJobTest, OpenTimeFailureIsNotFound) {
  device.sim.InjectFault(
      {SimFault::kRefuseAtSubmit, std::nullopt, SimRequestKind::kOpenFinish, std::nullopt, 1});
  EXPECT_EQ(Run(), JobOutcome::kFailed);
  EXPECT_EQ(window.LogLines(), expected_log::DetectNotFoundLog());
}

struct IdCase {
  const char* name;
  const char* deviceId;
  bool accepted;
};

class DeviceIdTest : public DetectJobTest, public ::testing::WithParamInterface<IdCase> {};

// The id may have text around it, but case and length count. A refusal comes after the "DSP
// Details:" heading and takes the place of the "Dev ID:" line, so the log ends at six lines.
TEST_P(DeviceIdTest, ContainsBootloaderIdExactly) {
  SetDetails([](IdentityRecord& r) { r.deviceId = GetParam().deviceId; });
  const JobOutcome outcome = Run();
  const std::vector<std::string> lines = window.LogLines();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[4], "DSP Details:");
  if (GetParam().accepted) {
    EXPECT_EQ(outcome, JobOutcome::kSucceeded);
    EXPECT_EQ(lines[5], std::string("Dev ID:\t") + GetParam().deviceId);
  } else {
    EXPECT_EQ(outcome, JobOutcome::kFailed);
    EXPECT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[5], "Incorrect device, exit!");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ids, DeviceIdTest,
    ::testing::Values(IdCase{"Exact", "Vela bootloader, ORBIS 2014", true},
                      IdCase{"TextAround", "USB Vela bootloader, ORBIS 2014 rev B", true},
                      IdCase{"CaseDiffers", "Vela Bootloader, ORBIS 2014", false},
                      IdCase{"Truncated", "Vela bootloader, ORBIS 201", false},
                      IdCase{"Empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Read as signed chars, 255 would print as -1 and 200 as -56.
TEST_F(DetectJobTest, BytesAbove127PrintUnsignedAndKindIsRUnlessOne) {
  SetDetails([](IdentityRecord& r) {
    r.hwVersionMajor = 255;
    r.hwVersionMinor = 128;
    r.dspBuild = {255, 0, 200, 9};
    r.dspBuildKind = 255;
    r.uiBuild = {255, 254, 253, 252};
  });
  EXPECT_EQ(Run(), JobOutcome::kSucceeded);
  const std::vector<std::string> lines = window.LogLines();
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[6], "Build:\t255.0.200.9 r");
  EXPECT_EQ(lines[8], "HW Ver:\t255.128");
  EXPECT_EQ(lines[11], "Build:\t255.254.253.252");
}

class DetectKindTest : public DetectJobTest,
                       public ::testing::WithParamInterface<DspBuildKindCase> {};

TEST_P(DetectKindTest, KindLetter) {
  SetDetails([](IdentityRecord& r) { r.dspBuildKind = GetParam().kind; });
  EXPECT_EQ(Run(), JobOutcome::kSucceeded);
  ASSERT_GE(window.LogLines().size(), 7u);
  EXPECT_EQ(window.LogLines()[6], std::string("Build:\t1.2.3.4 ") + GetParam().letter);
}

// No name generator here, so GoogleTest numbers these cases by their place in the table.
INSTANTIATE_TEST_SUITE_P(Kinds, DetectKindTest, ::testing::ValuesIn(kDspBuildKinds));

// The line stays, with nothing after its tab, so the later lines keep their positions.
TEST_F(DetectJobTest, EmptySerialNumber) {
  SetDetails([](IdentityRecord& r) { r.serialNumber.clear(); });
  EXPECT_EQ(Run(), JobOutcome::kSucceeded);
  ASSERT_GE(window.LogLines().size(), 8u);
  EXPECT_EQ(window.LogLines()[7], "Dev SN:\t");
}

class NoUiMarkerTest : public DetectJobTest,
                       public ::testing::WithParamInterface<std::pair<int, int>> {};

// A record without the UI marker is still a success: the report stops after nine of the usual 13
// lines, leaving out the second short separator and the UI section.
TEST_P(NoUiMarkerTest, ReportEndsAfterHwVersion) {
  SetDetails([](IdentityRecord& r) {
    // The casts are needed because braces refuse to narrow an int to a byte.
    r.uiMarker = {static_cast<std::uint8_t>(GetParam().first),
                  static_cast<std::uint8_t>(GetParam().second)};
  });
  EXPECT_EQ(Run(), JobOutcome::kSucceeded);
  const std::vector<std::string> lines = window.LogLines();
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines.back(), "HW Ver:\t0.2");
}

INSTANTIATE_TEST_SUITE_P(Markers, NoUiMarkerTest,
                         ::testing::Values(std::pair{0xF2, 0x73}, std::pair{0, 0},
                                           std::pair{0x73, 0x00}));

// The device id starts at byte 64 of the 128-byte record and BootloaderId takes 27, which leaves
// 37 bytes for the filler. The text must stop at the record's end, as no NUL stops it.
TEST_F(DetectJobTest, DeviceIdWithoutNulRunsToTheRecordEnd) {
  // BootloaderId followed by non-NUL bytes up to the record's last byte.
  SetDetails([](IdentityRecord& r) { r.deviceId += std::string(128 - 64 - 27, 'z'); });
  EXPECT_EQ(Run(), JobOutcome::kSucceeded);
  ASSERT_GE(window.LogLines().size(), 6u);
  EXPECT_EQ(window.LogLines()[5],
            "Dev ID:\tVela bootloader, ORBIS 2014" + std::string(128 - 64 - 27, 'z'));
}

// The printed id is 25 + 27 = 52 characters long, ended by the NUL after the device id.
TEST_F(DetectJobTest, UiDeviceIdWithoutNulRunsIntoTheDeviceId) {
  // 25 bytes fill the field up to the device id, which then follows without a NUL.
  SetDetails([](IdentityRecord& r) { r.uiDeviceId = std::string(25, 'u'); });
  EXPECT_EQ(Run(), JobOutcome::kSucceeded);
  ASSERT_EQ(window.LogLines().size(), 13u);
  EXPECT_EQ(window.LogLines()[12],
            "Dev ID:\t" + std::string(25, 'u') + "Vela bootloader, ORBIS 2014");
}

}  // namespace
