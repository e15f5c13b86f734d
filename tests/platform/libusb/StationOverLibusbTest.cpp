// The station on the libusb realisation under umockdev: several emulated
// devices updated at once, one plugged in and one pulled out while the station
// runs (umockdev emits their uevents), each job on a libusb instance of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bootloader/Requests.h"
#include "platform/libusb/LibusbPlatform.h"
#include "station/Station.h"
#include "tests/platform/libusb/EmulatedUsbBus.h"
#include "tests/station/RecordingStationView.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/VirtualClock.h"

namespace {

// Runs the station against emulated devices whose set changes under it, and checks the bus notices
// it relies on. Four devices are present at the start; the callback handed to the station plugs in
// a fifth and pulls out the first, steered by the reports collected in the view. Afterwards each
// device's firmware is inspected for the image and for requests that belong to another job. The
// second test watches the bus alone, with notices counted under a mutex.
constexpr int kAtStart = 4;

// The path of a port on the hub at port 1, matching the {1, port} given to AddDevice: port 3 gives
// "usb:1-1.3".
std::string SlotOf(int port) {
  return "usb:1-1." + std::to_string(port);
}

TEST(StationOverLibusb, DevicesAtOnceAndArrivingEachGetTheirImageAndNothingElse) {
  VirtualClock clock(/*realPauseUs=*/200);
  ScopedActiveClock active(clock);
  EmulatedUsbBus bus;
  ASSERT_TRUE(EmulatedUsbBus::InMockEnvironment()) << "run under libumockdev-preload.so.0";
  std::map<int, EmulatedUsbDevice*> devices;
  const auto plug = [&](int port) {
    auto firmware = QuickSampleFirmware(clock);
    firmware->SetDetails(BootloaderFirmware::DetailsWithSerial("LU" + std::to_string(port)));
    EmulatedUsbDevice& device = bus.AddDevice({1, static_cast<std::uint8_t>(port)}, firmware);
    // Slow enough that the jobs overlap.
    device.SetCompletionDelay(std::chrono::microseconds(300));
    devices[port] = &device;
  };
  for (int port = 1; port <= kAtStart; ++port) plug(port);

  ImageFolder images;
  const std::vector<std::uint8_t> image = PatternBytes(6 * FlashBlockSize);
  StationOptions options;
  options.job = &UpdateJobOf(Processor::kDsp);
  options.image = images.Write("fw.bin", image);
  options.count = kAtStart + 1;

  LibusbPlatform watcher;
  StationBus stationBus;
  stationBus.watcher = &watcher;
  stationBus.platformForJob = [] { return std::make_shared<LibusbPlatform>(); };
  RecordingView view;
  bool arrived = false;
  bool pulled = false;
  Station station(options, stationBus, view, [&] {
    const std::vector<UnitReport> reports = view.Reports();
    if (!arrived && reports.size() >= 2) {
      plug(kAtStart + 1);
      arrived = true;
    }
    if (!pulled && !view.ReportsOf(SlotOf(1)).empty()) {
      bus.Remove(*devices.at(1));
      pulled = true;
    }
    return false;
  });
  const StationSummary summary = station.Run();

  EXPECT_EQ(summary.passed, kAtStart + 1);
  EXPECT_GE(view.MaxRunning(), kAtStart) << "the devices at the start were not updated at once";
  for (const auto& [port, device] : devices) {
    SCOPED_TRACE(SlotOf(port));
    const std::vector<std::uint8_t> flash = device->Firmware().Flash(Processor::kDsp);
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    EXPECT_EQ(device->Firmware().EraseCount(Processor::kDsp), 1);
    EXPECT_EQ(device->Firmware().RestartCount(), 1);
    // Its own job's requests and no other's: one bulk transfer per block.
    EXPECT_EQ(device->BulkCount(), 6);
    EXPECT_EQ(device->Firmware().BlockAddresses(Processor::kDsp).size(), 6u);
    ASSERT_EQ(view.ReportsOf(SlotOf(port)).size(), 1u);
    EXPECT_EQ(view.ReportsOf(SlotOf(port)).front().unit.serial, "LU" + std::to_string(port));
  }
  const std::vector<std::string> events = view.Events();
  EXPECT_NE(std::find(events.begin(), events.end(), "arrived " + SlotOf(kAtStart + 1)),
            events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "departed " + SlotOf(1)), events.end());
}

// A device pulled out during its erase wait: the udev notice makes the station
// list again, and the unit's job ends at its next poll with the step's
// failure line rather than polling the device that left to the limit.
TEST(StationOverLibusb, DevicePulledDuringTheEraseWaitEndsItsJobAtTheNextPoll) {
  VirtualClock clock(/*realPauseUs=*/200);
  ScopedActiveClock active(clock);
  EmulatedUsbBus bus;
  ASSERT_TRUE(EmulatedUsbBus::InMockEnvironment()) << "run under libumockdev-preload.so.0";
  std::map<int, EmulatedUsbDevice*> devices;
  for (int port = 1; port <= 2; ++port) {
    auto firmware = QuickSampleFirmware(clock);
    firmware->SetDetails(BootloaderFirmware::DetailsWithSerial("LU" + std::to_string(port)));
    if (port == 2) {
      BootloaderFirmware::EraseBehaviour slow;
      slow.durationMs = 14000;  // would end on the last of the 15 polls
      firmware->SetEraseBehaviour(Processor::kDsp, slow);
    }
    devices[port] = &bus.AddDevice({1, static_cast<std::uint8_t>(port)}, firmware);
  }
  ImageFolder images;
  StationOptions options;
  options.job = &UpdateJobOf(Processor::kDsp);
  options.image = images.Write("fw.bin", PatternBytes(4 * FlashBlockSize));
  options.once = true;
  LibusbPlatform watcher;
  StationBus stationBus;
  stationBus.watcher = &watcher;
  stationBus.platformForJob = [] { return std::make_shared<LibusbPlatform>(); };
  RecordingView view;
  const auto departed = [&] {
    const std::vector<std::string> events = view.Events();
    return std::find(events.begin(), events.end(), "departed " + SlotOf(2)) != events.end();
  };
  std::atomic<bool> erasing{false};
  std::atomic<int> pollsAfterPull{0};
  view.onUnitCall = [&](const std::string& slot, const RecordingWindow::Call& call) {
    if (slot != SlotOf(2)) return;
    if (call.kind == RecordingWindow::Call::kSetProgressRange) erasing.store(call.value == 15);
    if (call.kind != RecordingWindow::Call::kSetProgressPosition || !erasing.load()) return;
    if (call.value == 1) {
      bus.Remove(*devices.at(2));
      // The station hears of it through udev before the next poll, as it would
      // within the second a poll waits on a real bus.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!departed() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } else if (call.value > 1) {
      ++pollsAfterPull;
    }
  };
  Station station(options, stationBus, view, [] { return false; });
  const StationSummary summary = station.Run();
  EXPECT_TRUE(departed());
  EXPECT_EQ(summary.passed, 1);
  ASSERT_EQ(view.ReportsOf(SlotOf(2)).size(), 1u);
  const UnitReport pulled = view.ReportsOf(SlotOf(2)).front();
  EXPECT_EQ(pulled.end, UnitEnd::kFailed);
  EXPECT_EQ(pulled.result.stoppedAt, JobStep::kEraseWait);
  EXPECT_EQ(pulled.lastLine.rfind("Waiting erase completion...", 0), 0u) << pulled.lastLine;
  EXPECT_NE(pulled.lastLine.find("Error!"), std::string::npos) << pulled.lastLine;
  EXPECT_EQ(pollsAfterPull.load(), 0) << "the job polled on after its device left";
}

// The notice the station lists again on: umockdev's uevents reach the udev
// monitor for a device plugged in and for one pulled out.
TEST(StationOverLibusb, BusWatchSeesADeviceArriveAndLeave) {
  VirtualClock clock;
  EmulatedUsbBus bus;
  ASSERT_TRUE(EmulatedUsbBus::InMockEnvironment()) << "run under libumockdev-preload.so.0";
  LibusbPlatform platform;
  std::mutex mutex;
  std::condition_variable wake;
  int notices = 0;
  const std::unique_ptr<BusWatch> watch = platform.WatchBus([&] {
    // The notice may come on another thread than the test's, so the counter is touched only under
    // the lock.
    std::lock_guard lock(mutex);
    ++notices;
    wake.notify_all();
  });
  ASSERT_NE(watch, nullptr) << "no udev monitor";
  const auto noticed = [&] {
    std::unique_lock lock(mutex);
    // Testing the counter, not just the wake-up, catches a notice that came before the wait began
    // and ignores spurious wake-ups. It gives up after 5 s.
    const bool seen = wake.wait_for(lock, std::chrono::seconds(5), [&] { return notices > 0; });
    // Starts the count afresh, so notices already counted for the arrival cannot pass for the
    // departure.
    notices = 0;
    return seen;
  };
  EmulatedUsbDevice& device = bus.AddDevice({1, 3}, QuickSampleFirmware(clock));
  EXPECT_TRUE(noticed()) << "no notice of the arrival";
  bus.Remove(device);
  EXPECT_TRUE(noticed()) << "no notice of the departure";
}

}  // namespace
