#pragma once

// Checks shared by the tests that run whole jobs over libusb.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/libusb/LibusbPlatform.h"
#include "tests/platform/libusb/EmulatedUsbBus.h"
#include "tests/support/RecordingWindow.h"

// The log's lines, without the empty open line after the last line end.
inline std::vector<std::string> FinishedLines(const RecordingWindow& window) {
  std::vector<std::string> lines = window.LogLines();
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Nothing of the job is left: no handle, no completion, no transfer in flight,
// no open node (the preload closes the node a moment after libusb lets go).
inline void ExpectNothingOpen(const LibusbPlatform& platform, const EmulatedUsbDevice& device) {
  EXPECT_EQ(platform.OpenHandleCount(), 0);
  EXPECT_EQ(platform.LiveCompletionCount(), 0);
  EXPECT_EQ(platform.TransfersInFlight(), 0);
  for (int i = 0; i < 200 && device.OpenDescriptors() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(device.OpenDescriptors(), 0);
}
