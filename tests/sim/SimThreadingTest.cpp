// The simulated device is used by the worker thread while the test thread looks
// at it (the window tests do exactly that): both sides go through its lock.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "bootloader/Requests.h"
#include "sim/SimPlatform.h"
#include "tests/support/VirtualClock.h"
#include "transport/Discovery.h"
#include "transport/Transfers.h"

namespace {

TEST(SimThreading, WorkerTransfersWhileAnotherThreadInspects) {
  VirtualClock clock(/*realPauseUs=*/20);
  ScopedActiveClock active(clock);
  SimPlatform sim(clock);
  sim.AddDevice({});
  // OpenBootloader takes no platform argument and works on the active one. It therefore has to be
  // set before the worker starts and may be cleared only after the join.
  SetActivePlatform(&sim);

  constexpr int kRounds = 100;
  // The worker writes this flag while the test thread polls it, hence the atomic. Failures are
  // counted in the same way and checked once, after the join.
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread worker([&] {
    std::vector<std::uint8_t> block(FlashBlockSize);
    for (int i = 0; i < kRounds; ++i) {
      DeviceHandle h = kInvalidDeviceHandle;
      if (OpenBootloader(h) != 0) ++failures;
      if (VendorWrite(h, reqConnect, nullptr, 0, static_cast<std::uint16_t>(i)) != 0) ++failures;
      std::fill(block.begin(), block.end(), static_cast<std::uint8_t>(i));
      if (BulkWrite(h, kFlashPipe, block.data(), FlashBlockSize) != 0) ++failures;
      // Each round writes the block after the previous one: i = 0 goes to the base and i = 1 to
      // FlashBlockSize above it. The 100 rounds leave no gaps, so the flash ends up kRounds *
      // FlashBlockSize long.
      const std::uint32_t at = kDspFlashBase + static_cast<std::uint32_t>(i) * FlashBlockSize;
      const std::uint8_t address[8] = {static_cast<std::uint8_t>(at >> 24),
                                       static_cast<std::uint8_t>(at >> 16),
                                       static_cast<std::uint8_t>(at >> 8),
                                       static_cast<std::uint8_t>(at),
                                       0,
                                       0,
                                       0,
                                       0};
      if (VendorWrite(h, reqBlockAddressDsp, address, 8, 0) != 0) ++failures;
      CloseDevice(h);
    }
    done = true;
  });

  int maxOpen = 0;
  std::size_t lastTranscript = 0;
  bool transcriptShrank = false;
  // Reads the device from this thread for as long as the worker runs. The results of the last two
  // calls are dropped, since making the calls during transfers is the point.
  while (!done) {
    maxOpen = std::max(maxOpen, sim.OpenHandleCount());
    const std::size_t n = sim.Transcript().size();
    transcriptShrank = transcriptShrank || n < lastTranscript;
    lastTranscript = n;
    (void)sim.LiveCompletionCount();
    (void)sim.Firmware().Flash(Processor::kDsp);
    std::this_thread::yield();
  }
  worker.join();
  SetActivePlatform(nullptr);

  EXPECT_EQ(failures.load(), 0);
  // The worker closes its handle before the next round opens one, so no look may find two. Finding
  // 0 is fine, as a look can fall between rounds.
  EXPECT_LE(maxOpen, 1);
  EXPECT_FALSE(transcriptShrank);
  // Every round leaves the same eight entries, 800 in all, so a lost or doubled entry would change
  // the total.
  EXPECT_EQ(sim.Transcript().size(), static_cast<std::size_t>(kRounds) * 8);
  EXPECT_EQ(sim.Firmware().ConnectCount(), kRounds);
  EXPECT_EQ(sim.Firmware().Flash(Processor::kDsp).size(), kRounds * FlashBlockSize);
  EXPECT_EQ(sim.OpenHandleCount(), 0);
  EXPECT_EQ(sim.LiveCompletionCount(), 0);
  EXPECT_EQ(sim.AbandonedRequestCount(), 0);
}

TEST(SimThreading, FirmwareServesTwoThreadsAtOnce) {
  VirtualClock clock;
  BootloaderFirmware fw(clock);
  std::thread eraser([&] {
    for (int i = 0; i < 500; ++i) {
      fw.Control({kVendorOutRequestType, reqEraseUi, 0, 0, 0}, {}, nullptr);
      std::vector<std::uint8_t> status(32);
      fw.Control({kVendorInRequestType, reqEraseStatusUi, 0, 0, 32}, status, nullptr);
      // The clock moves 500 ms in all, well below the default UI erase of 4000 ms. A started UI
      // erase therefore never finishes here, and the 500 requests are counted although one is
      // already running.
      clock.Advance(1);
    }
  });
  int placed = 0;
  for (int i = 0; i < 500; ++i) {
    std::vector<std::uint8_t> block(512, 7);
    // This is 0x08010000, the DSP flash base, so each pass writes over the block of the pass
    // before.
    std::vector<std::uint8_t> address = {0x08, 0x01, 0x00, 0x00, 0, 0, 0, 0};
    fw.BulkOut(0x01, block);
    if (fw.Control({kVendorOutRequestType, reqBlockAddressDsp, 0, 0, 8}, address, nullptr))
      ++placed;
  }
  eraser.join();
  EXPECT_EQ(placed, 500) << "the UI erase never blocks the DSP flash";
  EXPECT_EQ(fw.EraseCount(Processor::kUi), 500);
}

}  // namespace
