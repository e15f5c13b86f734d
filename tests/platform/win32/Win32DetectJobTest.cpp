// The Detect job over the real Win32 calls, where no bootloader is attached.

#include <gtest/gtest.h>

#include "jobs/Jobs.h"
#include "platform/win32/Win32DevicePlatform.h"
#include "tests/support/ExpectedLog.h"
#include "tests/support/RecordingWindow.h"

namespace {

TEST(Win32DetectJob, NoBootloaderAttachedLogsNotFound) {
  Win32DevicePlatform platform;
  SetActivePlatform(&platform);
  RecordingWindow window;
  const JobOutcome outcome = RunDetectJob(window).outcome;
  SetActivePlatform(nullptr);

  EXPECT_EQ(outcome, JobOutcome::kFailed);
  EXPECT_EQ(window.LogTexts(), expected_log::DetectNotFoundTexts());
  EXPECT_TRUE(window.ProgressCalls().empty());
  EXPECT_EQ(platform.LiveCompletionCount(), 0);
}

}  // namespace
