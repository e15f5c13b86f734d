// The recordings made against the emulated USB device, replayed without any
// device: each ends with its recorded log and outcome, and not one request
// differs. They pin down the requests the jobs send, byte for byte, on every
// platform the tests run on.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "recording/RecordingReader.h"
#include "recording/ReplayPlatform.h"
#include "tests/recordings/Scenarios.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TextFile.h"
#include "tests/support/VirtualClock.h"

#ifndef VELA_RECORDINGS_DIR
#error "VELA_RECORDINGS_DIR names the folder of the recordings"
#endif

namespace {

// Replays stored recordings through the real jobs by making a ReplayPlatform the active platform,
// running the job in a RecordingWindow and comparing log, outcome and first difference. One test
// feeds the recorded image, another a different image of equal size, and the last damages a
// recording at random. The active platform is a shared pointer to a local player, so each test
// sets it before the job and clears it before the player goes away. Time comes from a virtual
// clock.
class RecordingsReplay : public ::testing::TestWithParam<RecordedScenario> {
 protected:
  // Must stay above activeClock_, which refers to it: members are built in this order and
  // destroyed in reverse.
  VirtualClock clock_;
  ScopedActiveClock activeClock_{clock_};
  ImageFolder images_;
};

TEST_P(RecordingsReplay, EndsWithTheRecordedLogAndNoDifference) {
  const RecordedScenario& s = GetParam();
  const std::string base = std::string(VELA_RECORDINGS_DIR) + "/" + s.name;
  ParsedRecording recording = ReadRecordingFile(base + ".jsonl");
  ASSERT_TRUE(recording.ok) << base << ".jsonl: " << recording.error;
  const std::string log = ReadWholeFile(base + ".log");
  // An empty log would match a job that logged nothing, so it is refused up front.
  ASSERT_FALSE(log.empty()) << base << ".log";

  ReplayPlatform player(std::move(recording), /*timing=*/false);
  SetActivePlatform(&player);
  // A scenario without image bytes runs with an empty image path.
  RecordingWindow window(s.imageBytes > 0 ? images_.Write("image.bin", PatternBytes(s.imageBytes))
                                          : std::string());
  const JobOutcome outcome = s.job(window, window.Request()).outcome;
  SetActivePlatform(nullptr);
  // Called before FirstDifference is read, so that the result covers the finished replay.
  player.Finish();

  EXPECT_EQ(player.FirstDifference(), std::nullopt);
  EXPECT_EQ(window.Log(), log);
  EXPECT_EQ(outcome, s.outcome);
}

// A separate suite, so that it can be run with only the scenarios that have an image.
class UpdateRecordingsReplay : public RecordingsReplay {};

TEST_P(UpdateRecordingsReplay, AnotherImageIsTheFirstDifference) {
  const RecordedScenario& s = GetParam();
  ParsedRecording recording =
      ReadRecordingFile(std::string(VELA_RECORDINGS_DIR) + "/" + s.name + ".jsonl");
  ASSERT_TRUE(recording.ok) << recording.error;
  ReplayPlatform player(std::move(recording), /*timing=*/false);
  SetActivePlatform(&player);
  // Same size as the recorded image but other content, so the requests match until a bulk
  // transfer, where the data itself differs.
  RecordingWindow window(images_.Write("other.bin", PatternBytes(s.imageBytes, 99)));
  EXPECT_EQ(s.job(window, window.Request()).outcome, JobOutcome::kFailed);
  SetActivePlatform(nullptr);
  const std::optional<std::string> difference = player.FirstDifference();
  ASSERT_TRUE(difference.has_value());
  EXPECT_NE(difference->find(R"(recorded {"op":"bulk")"), std::string::npos) << *difference;
  EXPECT_NE(window.Log().find("Write firmware...Error!"), std::string::npos) << window.Log();
}

std::vector<RecordedScenario> UpdateScenarios() {
  std::vector<RecordedScenario> updates;
  for (const RecordedScenario& s : kRecordedScenarios) {
    if (s.imageBytes > 0) updates.push_back(s);
  }
  return updates;
}

// A recording damaged anywhere is either refused by the reader or replayed to
// some end: never a crash, never a hang (the sanitizer builds run this too).
TEST(DamagedRecordings, AreRefusedOrReplayedToAnEnd) {
  VirtualClock clock;
  ScopedActiveClock activeClock(clock);
  ImageFolder images;
  const std::string image = images.Write("image.bin", PatternBytes(kScenarioBlocks));
  const std::string original =
      ReadWholeFile(std::string(VELA_RECORDINGS_DIR) + "/hung-bulk-transfer.jsonl");
  ASSERT_FALSE(original.empty());
  // A fixed seed lets a failing round be repeated with the same build.
  std::mt19937 random(20261222);
  std::string bytes = "0123456789{}[]\":,-efnrstu \n";
  // Added as a list of characters because a plain literal would end at the zero byte.
  bytes += std::string{'\0', '\xff'};
  int refused = 0;
  int replayed = 0;
  for (int round = 0; round < 300; ++round) {
    std::string text = original;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      // The text must not be empty here, or the remainder would divide by zero; the end of this
      // loop ensures that.
      const std::size_t at = random() % text.size();
      switch (random() % 3) {
        case 0:
          text[at] = bytes[random() % bytes.size()];
          break;
        case 1:
          // Removes up to 40 bytes; erase stops at the end of the text by itself.
          text.erase(at, 1 + random() % 40);
          break;
        default:
          // Repeats up to 60 bytes from elsewhere in the text. substr makes a copy first, so
          // inserting into the same string is well defined.
          text.insert(at, text.substr(random() % text.size(), 1 + random() % 60));
          break;
      }
      // push_back, not = "x": GCC 12 at -O3 flags that assignment with a false -Wrestrict.
      if (text.empty()) text.push_back('x');
    }
    ParsedRecording recording = ParseRecording(text);
    if (!recording.ok) {
      // A refusal must name its line, except when the recording is empty.
      EXPECT_EQ(recording.error.rfind("line ", 0) == 0 ||
                    recording.error.find("empty") != std::string::npos,
                true)
          << recording.error;
      ++refused;
      continue;
    }
    // Even rounds replay with timing and odd rounds without, so damaged delays are tried as well.
    ReplayPlatform player(std::move(recording), round % 2 == 0);
    SetActivePlatform(&player);
    RecordingWindow window(image);
    const JobOutcome outcome = RunUpdateUiJob(window, window.Request()).outcome;
    SetActivePlatform(nullptr);
    player.Finish();
    // The damage decides whether the job succeeds or fails, so only the presence of an outcome is
    // required.
    EXPECT_NE(outcome, JobOutcome::kNone);
    ++replayed;
  }
  // Both counts must be above zero, or the rounds would have tested only one of the two paths.
  EXPECT_GT(refused, 0);
  EXPECT_GT(replayed, 0);
}

INSTANTIATE_TEST_SUITE_P(Recorded, RecordingsReplay, ::testing::ValuesIn(kRecordedScenarios),
                         ScenarioTestName);
INSTANTIATE_TEST_SUITE_P(Recorded, UpdateRecordingsReplay, ::testing::ValuesIn(UpdateScenarios()),
                         ScenarioTestName);

}  // namespace
