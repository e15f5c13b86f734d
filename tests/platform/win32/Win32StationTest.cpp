// The station on the Win32 realisation: its watch on the interface class is
// registered where the system has the notice (not under Wine, nor on Windows
// 7: the station then lists on its own) and given up again, and a station with
// nothing attached ends with --once at once.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/win32/Win32DevicePlatform.h"
#include "station/Station.h"
#include "tests/station/RecordingStationView.h"

namespace {

TEST(Win32Station, WatchOnTheInterfaceClassComesAndGoesWithoutANotice) {
  Win32DevicePlatform platform;
  std::atomic<int> notices{0};
  std::unique_ptr<BusWatch> watch = platform.WatchBus([&] { ++notices; });
  RecordProperty("notice", watch ? "CM_Register_Notification" : "none (listing only)");
  watch.reset();
  EXPECT_EQ(notices.load(), 0) << "a notice without a device arriving or leaving";
}

TEST(Win32Station, NothingAttachedEndsAtOnceWithOnce) {
  Win32DevicePlatform platform;
  StationOptions options;
  options.job = &JobOf(JobKind::kDetect);
  options.once = true;
  StationBus bus;
  bus.watcher = &platform;
  bus.platformForJob = [] { return std::make_shared<Win32DevicePlatform>(); };
  RecordingView view;
  Station station(options, bus, view, [] { return false; });
  const StationSummary summary = station.Run();
  EXPECT_EQ(summary.passed + summary.failed + summary.aborted, 0);
  EXPECT_EQ(StationExitStatus(summary), 0);
  EXPECT_EQ(view.SummaryCount(), 1);
  EXPECT_TRUE(view.Events().empty());
}

}  // namespace
