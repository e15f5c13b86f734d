// The station against the simulated bus: devices attached at the start and
// plugged in or pulled out while it runs, each unit's job on its own thread,
// with failures, repeated and missing serials, a unit that comes back after a
// pass, and the station's end while jobs run.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bootloader/Requests.h"
#include "sim/SimPlatform.h"
#include "station/Station.h"
#include "station/StationImage.h"
#include "tests/station/RecordingStationView.h"
#include "tests/support/IdentityRecord.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/PackageMaker.h"
#include "tests/support/VirtualClock.h"

namespace {

constexpr std::size_t kImageSize = 3 * 512 + 7;

std::string SlotName(int i) {
  return "\\\\?\\sim#vela#" + std::to_string(i);
}

class StationTest : public ::testing::Test {
 protected:
  StationTest() : active(clock), sim(clock) {
    sim.SetRequestLatencyMs(1);
    image = PatternBytes(kImageSize);
    options.job = StationJob::kUpdateDsp;
    options.image = images.Write("fw.bin", image);
  }

  // A device at slot i with the serial given (empty: none).
  std::size_t Plug(int i, const std::string& serial) {
    SimDeviceSpec spec;
    spec.path = SlotName(i);
    auto found = firmware.find(i);
    if (found == firmware.end()) {
      auto fw = std::make_shared<BootloaderFirmware>(clock);
      fw->SetDetails(BootloaderFirmware::DetailsWithSerial(serial));
      BootloaderFirmware::EraseBehaviour erase;
      erase.durationMs = 1500;
      fw->SetEraseBehaviour(Processor::kDsp, erase);
      found = firmware.emplace(i, fw).first;
    }
    spec.firmware = found->second;
    const std::size_t index = sim.AddDevice(spec);
    index_[i] = index;
    return index;
  }
  void Unplug(int i) { sim.UnplugDevice(index_.at(i)); }
  bool Seen(const std::string& event) const {
    const std::vector<std::string> events = view.Events();
    return std::find(events.begin(), events.end(), event) != events.end();
  }
  BootloaderFirmware& Fw(int i) { return *firmware.at(i); }

  bool HasImage(int i) {
    const std::vector<std::uint8_t> flash = Fw(i).Flash(Processor::kDsp);
    return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
  }

  // Runs the station; script is called at every pass of its loop with the pass
  // number and returns true to stop it (Ctrl-C).
  StationSummary Run(std::function<bool(int pass)> script = {}) {
    StationBus bus;
    bus.watcher = &sim;
    bus.platformForJob = [this] { return std::shared_ptr<DevicePlatform>(&sim, [](auto*) {}); };
    int pass = 0;
    Station station(options, bus, view, [&] { return script ? script(pass++) : false; });
    StationSummary summary = station.Run();
    EXPECT_EQ(sim.OpenHandleCount(), 0) << "a device was left open";
    EXPECT_EQ(sim.LiveCompletionCount(), 0);
    EXPECT_EQ(view.SummaryCount(), 1);
    return summary;
  }

  VirtualClock clock{/*realPauseUs=*/20};
  ScopedActiveClock active;
  SimPlatform sim;
  ImageFolder images;
  std::vector<std::uint8_t> image;
  StationOptions options;
  RecordingView view;
  std::map<int, std::shared_ptr<BootloaderFirmware>> firmware;
  std::map<int, std::size_t> index_;
};

TEST_F(StationTest, EveryDeviceAttachedAtTheStartGetsItsImageOnce) {
  for (int i = 0; i < 4; ++i) Plug(i, "SN" + std::to_string(i));
  // Each job waits at its block loop until all four are there: side by side,
  // not one after another (a real limit keeps a serialising station from hanging).
  std::atomic<int> writing{0};
  view.onUnitCall = [&](const std::string&, const RecordingWindow::Call& call) {
    if (call.kind != RecordingWindow::Call::kSetProgressRange || call.value != 4) return;
    ++writing;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (writing.load() < 4 && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  options.once = true;
  const StationSummary summary = Run();
  EXPECT_EQ(summary.passed, 4);
  EXPECT_EQ(StationExitStatus(summary), 0);
  EXPECT_EQ(view.MaxRunning(), 4) << "the jobs did not run side by side";
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(HasImage(i)) << SlotName(i);
    EXPECT_EQ(Fw(i).EraseCount(Processor::kDsp), 1) << SlotName(i);
    EXPECT_EQ(Fw(i).RestartCount(), 1) << SlotName(i);
    ASSERT_EQ(view.ReportsOf(SlotName(i)).size(), 1u);
    const UnitReport r = view.ReportsOf(SlotName(i)).front();
    EXPECT_EQ(r.unit.serial, "SN" + std::to_string(i));
    EXPECT_TRUE(r.unit.serialUnique);
    EXPECT_EQ(r.lastLine, "Restart to normal mode...Done.");
  }
}

TEST_F(StationTest, FailingUnitAndUnitPulledMidWriteEndAloneTheOthersPass) {
  for (int i = 0; i < 4; ++i) Plug(i, "SN" + std::to_string(i));
  BootloaderFirmware::EraseBehaviour bad;
  bad.durationMs = 1500;
  bad.dspStatus = 0x01;  // the erase reports a failure
  Fw(1).SetEraseBehaviour(Processor::kDsp, bad);
  view.onUnitCall = [&](const std::string& slot, const RecordingWindow::Call& call) {
    if (slot == SlotName(2) && call.kind == RecordingWindow::Call::kSetProgressPosition &&
        call.value == 1 && Fw(2).BlockAddresses(Processor::kDsp).size() == 1) {
      Unplug(2);
    }
  };
  options.once = true;
  const StationSummary summary = Run();
  EXPECT_EQ(summary.passed, 2);
  EXPECT_EQ(summary.failed, 2);
  EXPECT_EQ(StationExitStatus(summary), 1);
  EXPECT_TRUE(HasImage(0));
  EXPECT_TRUE(HasImage(3));
  ASSERT_EQ(summary.unsuccessful.size(), 2u);
  std::map<std::string, UnitReport> failed;
  for (const UnitReport& r : summary.unsuccessful) failed[r.unit.slot] = r;
  // The erase wait's dots (status reads while the erase ran) may stand between.
  const std::string eraseLine = failed.at(SlotName(1)).lastLine;
  EXPECT_EQ(eraseLine.rfind("Waiting erase completion...", 0), 0u) << eraseLine;
  const std::string ending = "...Error!";
  EXPECT_TRUE(eraseLine.size() > ending.size() &&
              eraseLine.compare(eraseLine.size() - ending.size(), ending.size(), ending) == 0)
      << eraseLine;
  EXPECT_EQ(failed.at(SlotName(1)).unit.serial, "SN1");
  EXPECT_EQ(failed.at(SlotName(2)).lastLine, "Write firmware...Error!");
  EXPECT_EQ(failed.at(SlotName(2)).result.stoppedAt, JobStep::kWriteBlocks);
  EXPECT_EQ(Fw(1).RestartCount(), 1) << "a failed unit is still restarted";
}

struct SerialCase {
  const char* name;
  bool uniqueSerials;
  UnitEnd secondEnd;  // the second unit with the repeated serial
  UnitEnd blankEnd;   // the unit without a serial
};

class StationSerialTest : public StationTest, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(StationSerialTest, RepeatedAndMissingSerialsAreToldApartBySlotOrRefused) {
  Plug(0, "DUP");
  Plug(1, "DUP");
  Plug(2, "");
  Plug(3, "OWN");
  options.once = true;
  options.uniqueSerials = GetParam().uniqueSerials;
  const StationSummary summary = Run();
  const UnitReport blank = view.ReportsOf(SlotName(2)).at(0);
  EXPECT_EQ(blank.end, GetParam().blankEnd);
  EXPECT_FALSE(blank.unit.serialUnique);
  EXPECT_TRUE(view.ReportsOf(SlotName(3)).at(0).unit.serialUnique);
  // Of the two with one serial, the one identified second knows the other's slot.
  const UnitReport a = view.ReportsOf(SlotName(0)).at(0);
  const UnitReport b = view.ReportsOf(SlotName(1)).at(0);
  const UnitReport& second = a.unit.sameSerialSlot.empty() ? b : a;
  const UnitReport& first = a.unit.sameSerialSlot.empty() ? a : b;
  EXPECT_EQ(second.unit.sameSerialSlot, first.unit.slot);
  EXPECT_FALSE(second.unit.serialUnique);
  EXPECT_EQ(second.end, GetParam().secondEnd);
  EXPECT_EQ(first.end, UnitEnd::kPassed);
  if (GetParam().uniqueSerials) {
    EXPECT_NE(second.lastLine.find(first.unit.slot), std::string::npos) << second.lastLine;
    EXPECT_EQ(StationExitStatus(summary), 1);
    EXPECT_EQ(Fw(2).ConnectCount(), 0) << "a refused unit is not touched beyond its identity";
  } else {
    EXPECT_EQ(summary.passed, 4);
  }
}

INSTANTIATE_TEST_SUITE_P(Serials, StationSerialTest,
                         ::testing::Values(SerialCase{"ToldApartBySlot", false, UnitEnd::kPassed,
                                                      UnitEnd::kPassed},
                                           SerialCase{"RefusedWithUniqueSerials", true,
                                                      UnitEnd::kRefused, UnitEnd::kRefused}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReturnCase {
  const char* name;
  bool repeat;
  std::string serial;
  UnitEnd returnEnd;
  int erases;
};

class StationReturnTest : public StationTest, public ::testing::WithParamInterface<ReturnCase> {};

TEST_P(StationReturnTest, UnitBackAfterAPassIsShownDoneUnlessRepeat) {
  Plug(0, GetParam().serial);
  options.repeat = GetParam().repeat;
  options.count = 0;
  bool pulled = false;
  bool back = false;
  const StationSummary summary = Run([&](int) {
    const std::vector<UnitReport> reports = view.ReportsOf(SlotName(0));
    if (reports.size() == 1 && !pulled) {
      Unplug(0);
      pulled = true;
    } else if (pulled && !back && Seen("departed " + SlotName(0))) {
      Plug(0, GetParam().serial);
      back = true;
    }
    return reports.size() == 2;
  });
  const std::vector<UnitReport> reports = view.ReportsOf(SlotName(0));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].end, UnitEnd::kPassed);
  EXPECT_EQ(reports[1].end, GetParam().returnEnd);
  EXPECT_EQ(Fw(0).EraseCount(Processor::kDsp), GetParam().erases);
  EXPECT_EQ(StationExitStatus(summary), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Returns, StationReturnTest,
    ::testing::Values(ReturnCase{"BySerial", false, "SN7", UnitEnd::kAlreadyDone, 1},
                      ReturnCase{"BySlotWithoutSerial", false, "", UnitEnd::kAlreadyDone, 1},
                      ReturnCase{"RepeatFlashesAgain", true, "SN7", UnitEnd::kPassed, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StationTest, DevicesArrivingLaterGetTheJobAndNewOnlyLeavesTheFirstAlone) {
  Plug(0, "OLD");
  options.newOnly = true;
  options.count = 2;
  const StationSummary summary = Run([&](int pass) {
    if (pass == 2) Plug(1, "NEW1");
    if (pass == 3) Plug(2, "NEW2");
    return false;
  });
  EXPECT_EQ(summary.passed, 2);
  EXPECT_TRUE(HasImage(1));
  EXPECT_TRUE(HasImage(2));
  EXPECT_EQ(Fw(0).ConnectCount(), 0) << "--new-only flashed a device attached at the start";
  EXPECT_TRUE(Seen("arrived " + SlotName(1)));
}

TEST_F(StationTest, CountEndsTheStationAfterThatManyUnits) {
  for (int i = 0; i < 3; ++i) Plug(i, "SN" + std::to_string(i));
  options.count = 2;
  const StationSummary summary = Run();
  EXPECT_EQ(summary.passed, 2);
  int flashed = 0;
  for (int i = 0; i < 3; ++i) flashed += Fw(i).EraseCount(Processor::kDsp);
  EXPECT_EQ(flashed, 2);
}

TEST_F(StationTest, StopWhileJobsRunAbortsEachAtASafePointWithItsRestart) {
  for (int i = 0; i < 3; ++i) Plug(i, "SN" + std::to_string(i));
  // Each job holds at its first block until the station has been told to stop
  // and has had a pass to pass the abort on, so all three are mid-write then.
  std::atomic<int> writing{0};
  std::atomic<bool> release{false};
  view.onUnitCall = [&](const std::string&, const RecordingWindow::Call& call) {
    // The block loop's range (the erase wait's is its poll limit, 15).
    if (call.kind == RecordingWindow::Call::kSetProgressRange && call.value == 4) {
      ++writing;
      while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  bool stopped = false;
  const StationSummary summary = Run([&](int) {
    if (stopped) release.store(true);
    if (writing.load() == 3) stopped = true;
    return stopped;
  });
  EXPECT_EQ(summary.aborted, 3);
  EXPECT_EQ(StationExitStatus(summary), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Fw(i).RestartCount(), 1) << SlotName(i);
    const UnitReport r = view.ReportsOf(SlotName(i)).at(0);
    EXPECT_EQ(r.end, UnitEnd::kAborted);
    EXPECT_EQ(r.lastLine, "Write firmware...User abort.");
    // Aborted between blocks: every block that was sent has its address.
    EXPECT_EQ(Fw(i).BlockAddresses(Processor::kDsp).size(), r.result.blocksWritten);
  }
}

// A unit told to run just before the stop clears its abort flag as its job
// starts, after the stop's first pass set it: a later pass must set it again,
// or the unit would be written whole while the station ends.
TEST_F(StationTest, UnitStartingJustBeforeTheStopStillEndsAborted) {
  Plug(0, "SN0");
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  view.onUnitStarted = [&](const std::string&) {
    held.store(true);
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  int stoppedAt = -1;
  const StationSummary summary = Run([&](int pass) {
    if (stoppedAt < 0 && held.load()) stoppedAt = pass;
    // One pass after the stop (its abort passed on) the job may start.
    if (stoppedAt >= 0 && pass > stoppedAt) release.store(true);
    return stoppedAt >= 0;
  });
  EXPECT_EQ(summary.aborted, 1);
  EXPECT_EQ(summary.passed, 0);
  EXPECT_EQ(view.ReportsOf(SlotName(0)).at(0).end, UnitEnd::kAborted);
  EXPECT_FALSE(HasImage(0));
  EXPECT_EQ(Fw(0).RestartCount(), 1);
}

TEST_F(StationTest, DetectOnlyRecordsIdentitiesAndWritesNothing) {
  Plug(0, "ID0");
  Plug(1, "ID1");
  options.job = StationJob::kDetectOnly;
  options.image.clear();
  options.once = true;
  const StationSummary summary = Run();
  EXPECT_EQ(summary.passed, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Fw(i).ConnectCount(), 0);
    EXPECT_EQ(Fw(i).EraseCount(Processor::kDsp), 0);
    EXPECT_EQ(view.ReportsOf(SlotName(i)).at(0).unit.serial, "ID" + std::to_string(i));
  }
}

// A package is loaded and checked once, before any unit; each unit is then
// checked against its own identity record and written the checked bytes,
// even when the file changes under the running station.
TEST_F(StationTest, PackageCheckedOnceThenAgainstEachUnitsIdentity) {
  const TestKey key = MakeTestKey();
  const std::string path =
      images.Write("fw.vfw", PackageParts(SimPackInput(image, {}), key).Build());
  UpdatePolicy policy;
  policy.trustedKeys = {key.pub};
  const StationImageChoice choice = ChooseStationImage(path, Processor::kDsp, policy);
  ASSERT_TRUE(choice.ok) << choice.reason;
  images.Write("fw.vfw", PatternBytes(kImageSize, 99));
  options.image = choice.path;
  options.chosen = choice.chosen;
  options.policy = policy;
  Plug(0, "PK0");
  Plug(1, "PK1");
  IdentityRecord otherHardware;
  otherHardware.serialNumber = "PK1";
  otherHardware.hwVersionMinor = 9;
  Fw(1).SetDetails(otherHardware.Bytes());
  options.once = true;
  const StationSummary summary = Run();
  EXPECT_EQ(summary.passed, 1);
  EXPECT_EQ(summary.failed, 1);
  EXPECT_TRUE(HasImage(0)) << "the unit was not written the bytes that were checked";
  EXPECT_EQ(view.ReportsOf(SlotName(0)).at(0).lastLine, "Restart to normal mode...Done.");
  EXPECT_EQ(Fw(1).EraseCount(Processor::kDsp), 0);
  EXPECT_EQ(Fw(1).ConnectCount(), 0);
  EXPECT_EQ(view.ReportsOf(SlotName(1)).at(0).lastLine, "Check device...Wrong hardware version!");
}

// What the station refuses before it touches any unit.
TEST(StationImageTest, UnusableImagesAreRefusedBeforeAnyUnit) {
  ImageFolder images;
  const TestKey key = MakeTestKey();
  const TestKey stranger = MakeTestKey();
  const std::vector<std::uint8_t> bytes = PatternBytes(kImageSize);
  const std::string raw = images.Write("raw.bin", bytes);
  const std::string uiOnly =
      images.Write("ui.vfw", PackageParts(SimPackInput({}, bytes), key).Build());
  const std::string bySomeoneElse =
      images.Write("other.vfw", PackageParts(SimPackInput(bytes, {}), stranger).Build());
  UpdatePolicy trusting;
  trusting.trustedKeys = {key.pub};
  UpdatePolicy signedOnly = trusting;
  signedOnly.requireSigned = true;
  struct Case {
    std::string file;
    const UpdatePolicy* policy;
    bool ok;
  };
  const Case cases[] = {
      {raw, &trusting, true},
      {raw, &signedOnly, false},
      {uiOnly, &trusting, false},
      {bySomeoneElse, &trusting, false},
      {images.Path("missing.bin").string(), &trusting, false},
  };
  for (const Case& c : cases) {
    const StationImageChoice choice = ChooseStationImage(c.file, Processor::kDsp, *c.policy);
    EXPECT_EQ(choice.ok, c.ok) << c.file << ": " << choice.reason;
    EXPECT_EQ(choice.chosen != nullptr, c.ok) << c.file;
    if (!c.ok) {
      EXPECT_NE(choice.reason.find(c.file.substr(c.file.rfind('/') + 1)), std::string::npos)
          << choice.reason;
    }
  }
}

}  // namespace
