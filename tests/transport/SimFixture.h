#pragma once

#include <gtest/gtest.h>

#include "platform/DevicePlatform.h"
#include "sim/SimPlatform.h"
#include "tests/support/VirtualClock.h"
#include "transport/Discovery.h"
#include "transport/Transfers.h"

// One simulated bootloader on virtual time, installed as the active platform and
// clock. After every test nothing the transport acquired may be left behind.
class SimTransportTest : public ::testing::Test {
 protected:
  SimTransportTest() : activeClock_(clock_), sim_(clock_) {}

  void SetUp() override {
    TransferCancelRequested = 0;
    SetActivePlatform(&sim_);
  }

  void TearDown() override {
    TransferCancelRequested = 0;
    EXPECT_EQ(sim_.LiveCompletionCount(), 0) << "a completion was not released";
    EXPECT_EQ(sim_.AbandonedRequestCount(), 0) << "a request was left in flight";
    SetActivePlatform(nullptr);
  }

  // Opens the one device and forgets the open-time requests in the transcript.
  DeviceHandle OpenDevice() {
    DeviceHandle handle = kInvalidDeviceHandle;
    EXPECT_EQ(OpenBootloader(handle), 0);
    sim_.ClearTranscript();
    return handle;
  }

  VirtualClock clock_;
  ScopedActiveClock activeClock_;
  SimPlatform sim_;
};
