// Sessions recorded through libusb against the emulated USB device and
// replayed without it: the same log and outcome, and not one request differs.
// With VELA_RECORDINGS_OUT naming a folder, each recording and its log are
// also written there (tests/recordings/ is made this way).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/BootloaderDevice.h"
#include "platform/libusb/LibusbPlatform.h"
#include "recording/RecordingPlatform.h"
#include "recording/RecordingReader.h"
#include "recording/ReplayPlatform.h"
#include "tests/platform/libusb/EmulatedUsbBus.h"
#include "tests/platform/libusb/TestBulkLimit.h"
#include "tests/recordings/Scenarios.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/VirtualClock.h"

namespace {

// Plays each scenario twice and demands the same result. RunOn makes a platform the active one,
// runs the scenario's job in a RecordingWindow and returns the log and outcome as a Played. The
// first run goes through a RecordingPlatform wrapped around libusb and leaves a file; the second
// runs on a ReplayPlatform fed from that file, with no use of the emulated device. The recorder
// must be gone before the file is read.
struct Played {
  std::string log;
  JobOutcome outcome = JobOutcome::kNone;
};

Played RunOn(DevicePlatform& platform, const RecordedScenario& s, const std::string& image) {
  SetActivePlatform(&platform);
  RecordingWindow window(image);
  Played played;
  played.outcome = s.job(window, window.Request()).outcome;
  played.log = window.Log();
  // The active platform is a plain pointer to an object the caller owns, so it is cleared before
  // that object can go out of scope.
  SetActivePlatform(nullptr);
  return played;
}

std::vector<std::string> CommandOf(const RecordedScenario& s) {
  // Jobs are told apart by function pointer. Anything that is neither detect nor the DSP update is
  // labelled "update-ui", so a new kind of job needs a branch here.
  if (s.job == RunDetectJob) return {"detect"};
  return {s.job == RunUpdateDspJob ? "update-dsp" : "update-ui", "image.bin"};
}

class RecordingOverLibusb : public ::testing::TestWithParam<RecordedScenario> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EmulatedUsbBus::InMockEnvironment()) << "run under libumockdev-preload.so.0";
    firmware_ = QuickSampleFirmware(clock_);
  }

  VirtualClock clock_{50};
  ScopedActiveClock activeClock_{clock_};
  EmulatedUsbBus bus_;
  std::shared_ptr<BootloaderFirmware> firmware_;
  ImageFolder images_;
};

TEST_P(RecordingOverLibusb, ReplaysWithTheRecordedLogAndOutcome) {
  const RecordedScenario& s = GetParam();
  const std::string name = s.name;
  EmulatedUsbDevice& device = bus_.AddDevice({1, 2}, firmware_);
  // Empty except in the hung transfer scenario. It lives to the end of the test, so the shortened
  // limit holds for the replay as well as the recording.
  std::optional<ScopedBulkLimit> shortLimit;
  if (name == "stalled-status-poll") device.StallVendorRequest(reqEraseStatusDsp, 2);
  if (name == "unplug-in-block-loop") device.UnplugAfterBulk(2);
  if (name == "hung-bulk-transfer") {
    device.HoldBulkFrom(1);
    shortLimit.emplace(200);  // real milliseconds: libusb waits in real time
  }
  // A scenario without image bytes gets an empty path and no file is written.
  const std::string image =
      s.imageBytes > 0 ? images_.Write("image.bin", PatternBytes(s.imageBytes)) : std::string();
  const std::string file = images_.Path(name + ".jsonl").string();

  Played recorded;
  {
    // Declared before the recorder that wraps it, so it is destroyed after it.
    LibusbPlatform libusb;
    RecordingPlatform::Options options;
    options.header.program = "vela-manager-cli";
    options.header.programVersion = "tests";
    options.header.command = CommandOf(s);
    options.runTimeValueRequests = {reqConnect};
    RecordingPlatform recorder(libusb, file, options);
    ASSERT_TRUE(recorder.Started());
    recorded = RunOn(recorder, s, image);
    EXPECT_FALSE(recorder.WriteFailed());
  }
  // Checked against the scenario's expected outcome as well, since a replay could faithfully
  // repeat a wrong one.
  EXPECT_EQ(recorded.outcome, s.outcome) << recorded.log;

  ParsedRecording recording = ReadRecordingFile(file);
  ASSERT_TRUE(recording.ok) << recording.error;
  ReplayPlatform player(std::move(recording), /*timing=*/false);
  const Played replayed = RunOn(player, s, image);
  // Called before asking for the first difference, so that the end of the replay is part of the
  // comparison.
  player.Finish();
  EXPECT_EQ(player.FirstDifference(), std::nullopt);
  EXPECT_EQ(replayed.log, recorded.log);
  EXPECT_EQ(replayed.outcome, recorded.outcome);

  if (const char* out = std::getenv("VELA_RECORDINGS_OUT")) {
    std::filesystem::copy_file(file, std::filesystem::path(out) / (name + ".jsonl"),
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream(std::filesystem::path(out) / (name + ".log"), std::ios::binary) << recorded.log;
  }
}

INSTANTIATE_TEST_SUITE_P(Recorded, RecordingOverLibusb, ::testing::ValuesIn(kRecordedScenarios),
                         ScenarioTestName);

}  // namespace
