#pragma once

// The sessions kept in tests/recordings/: recorded through libusb against the
// emulated USB device (tests/platform/libusb/RecordingOverLibusbTest.cpp makes
// them, and writes them here when VELA_RECORDINGS_OUT names this folder), and
// replayed on every platform by RecordingsReplayTest.cpp. Each NAME.jsonl has
// beside it NAME.log, the job's log as it was recorded.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "bootloader/Requests.h"
#include "jobs/Jobs.h"

struct RecordedScenario {
  const char* name;
  JobResult (*job)(JobWindow&, const JobRequest&);
  std::size_t imageBytes;  // the image: PatternBytes(imageBytes), as "image.bin"
  JobOutcome outcome;
};

inline constexpr std::size_t kScenarioBlocks = 4 * FlashBlockSize + 100;

inline constexpr RecordedScenario kRecordedScenarios[] = {
    {"detect", RunDetectJob, 0, JobOutcome::kSucceeded},
    {"update-dsp", RunUpdateDspJob, kScenarioBlocks, JobOutcome::kSucceeded},
    {"update-ui", RunUpdateUiJob, kScenarioBlocks, JobOutcome::kSucceeded},
    // The first two erase status polls stall; the wait goes on and succeeds.
    {"stalled-status-poll", RunUpdateDspJob, kScenarioBlocks, JobOutcome::kSucceeded},
    // The device is pulled out while the third block is in flight.
    {"unplug-in-block-loop", RunUpdateDspJob, kScenarioBlocks, JobOutcome::kFailed},
    // The second block is taken and never completed; the bulk limit cancels it.
    {"hung-bulk-transfer", RunUpdateUiJob, kScenarioBlocks, JobOutcome::kFailed},
};

// Test listings show a scenario by its name (a byte dump would hold pointers).
inline void PrintTo(const RecordedScenario& s, std::ostream* os) {
  *os << s.name;
}

// The scenario's name as a test name ("update-dsp" -> "update_dsp").
inline std::string ScenarioTestName(const ::testing::TestParamInfo<RecordedScenario>& info) {
  std::string name = info.param.name;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}
