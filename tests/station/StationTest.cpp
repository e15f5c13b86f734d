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
#include "tests/station/SimStationBus.h"
#include "tests/support/RecordingSleepInhibitor.h"
#include "tests/support/IdentityRecord.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/PackageMaker.h"
#include "tests/support/VirtualClock.h"

namespace {

// Three blocks of 512 bytes and a rest of 7, 1543 bytes in all, so the block loop runs to 4. Tests
// that hold jobs at the start of the write recognise that loop by its progress range of 4; a new
// size must keep to four blocks or change them too.
constexpr std::size_t kImageSize = 3 * 512 + 7;

std::string SlotName(int i) {
  return SimStationBus::SlotName(i);
}

class StationTest : public ::testing::Test {
 protected:
  StationTest() : active(clock), bench(clock), sim(bench.sim) {
    image = PatternBytes(kImageSize);
    options.job = &UpdateJobOf(Processor::kDsp);
    options.image = images.Write("fw.bin", image);
  }

  std::size_t Plug(int i, const std::string& serial) { return bench.Plug(i, serial); }
  void Unplug(int i) { bench.Unplug(i); }
  bool Seen(const std::string& event) const {
    const std::vector<std::string> events = view.Events();
    return std::find(events.begin(), events.end(), event) != events.end();
  }
  BootloaderFirmware& Fw(int i) { return bench.Fw(i); }

  bool HasImage(int i) {
    // The flash may be longer than the image, so only its beginning is compared. The size test
    // comes first because std::equal would otherwise read past the end of a shorter flash.
    const std::vector<std::uint8_t> flash = Fw(i).Flash(Processor::kDsp);
    return flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
  }

  // Runs the station; script is called at every pass of its loop with the pass
  // number and returns true to stop it (Ctrl-C).
  StationSummary Run(std::function<bool(int pass)> script = {}) {
    int pass = 0;
    Station station(options, bench.Bus(), view, [&] { return script ? script(pass++) : false; });
    StationSummary summary = station.Run();
    EXPECT_EQ(sim.OpenHandleCount(), 0) << "a device was left open";
    EXPECT_EQ(sim.LiveCompletionCount(), 0);
    EXPECT_EQ(view.SummaryCount(), 1);
    return summary;
  }

  VirtualClock clock{/*realPauseUs=*/20};
  ScopedActiveClock active;
  SimStationBus bench;
  SimPlatform& sim;
  ImageFolder images;
  std::vector<std::uint8_t> image;
  StationOptions options;
  RecordingView view;
};

TEST_F(StationTest, EveryDeviceAttachedAtTheStartGetsItsImageOnce) {
  for (int i = 0; i < 4; ++i) Plug(i, "SN" + std::to_string(i));
  // Each job waits at its block loop until all four are there: side by side,
  // not one after another (a real limit keeps a serialising station from hanging).
  std::atomic<int> writing{0};
  // Runs on the units' own threads, hence the atomic counter. The limit is real time, not the
  // virtual clock: under a station that runs jobs in turn, the first three would each wait out 10
  // seconds, the fourth would bring the count to 4, and the MaxRunning check would fail instead of
  // the test hanging.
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
  // Must follow Plug, which creates the firmware and gives it the erase behaviour that is replaced
  // here.
  Fw(1).SetEraseBehaviour(Processor::kDsp, bad);
  // Pulls the device from within its own job's progress call. A position of 1 is not enough by
  // itself; the block count makes sure that exactly one block has reached the device, so the write
  // is really under way.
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
  // Keyed by slot, so the checks below don't depend on which of the two units ended first.
  for (const UnitReport& r : summary.unsuccessful) failed[r.unit.slot] = r;
  // The erase wait's dots (status reads while the erase ran) may stand between.
  const std::string eraseLine = failed.at(SlotName(1)).lastLine;
  // A search back from position 0 can match only at the start, so this is a starts-with test. With
  // two dots logged the line is "Waiting erase completion.....Error!", and without any the step's
  // own three dots satisfy the ending checked below.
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

// A unit pulled during its erase wait: the station sees it leave, and its job
// ends at its next poll with the step's failure line, not after the poll limit.
TEST_F(StationTest, UnitPulledDuringTheEraseWaitEndsAtItsNextPoll) {
  Plug(0, "STAY");
  Plug(1, "PULL");
  BootloaderFirmware::EraseBehaviour slow;
  slow.durationMs = 14000;  // would end on the last of the 15 polls
  Fw(1).SetEraseBehaviour(Processor::kDsp, slow);
  std::atomic<bool> erasing{false};
  std::atomic<int> pollsAfterPull{0};
  view.onUnitCall = [&](const std::string& slot, const RecordingWindow::Call& call) {
    if (slot != SlotName(1)) return;
    if (call.kind == RecordingWindow::Call::kSetProgressRange) erasing.store(call.value == 15);
    if (call.kind != RecordingWindow::Call::kSetProgressPosition || !erasing.load()) return;
    if (call.value == 1) {
      Unplug(1);
      // As on a real bus: the station's listing sees it go before the next poll.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!Seen("departed " + SlotName(1)) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } else if (call.value > 1) {
      ++pollsAfterPull;
    }
  };
  options.once = true;
  const StationSummary summary = Run();
  EXPECT_EQ(summary.passed, 1);
  EXPECT_TRUE(HasImage(0));
  const UnitReport pulled = view.ReportsOf(SlotName(1)).at(0);
  EXPECT_EQ(pulled.end, UnitEnd::kFailed);
  EXPECT_EQ(pulled.result.stoppedAt, JobStep::kEraseWait);
  EXPECT_EQ(pulled.result.outcome, JobOutcome::kFailed) << "a departure is no abort";
  EXPECT_EQ(pulled.lastLine.rfind("Waiting erase completion...", 0), 0u) << pulled.lastLine;
  EXPECT_EQ(pulled.lastLine.substr(pulled.lastLine.size() - 6), "Error!") << pulled.lastLine;
  EXPECT_EQ(pollsAfterPull.load(), 0) << "the job polled on after its device left";
}

struct SerialCase {
  const char* name;
  bool uniqueSerials;
  UnitEnd sameSerialEnd;  // each of the two units with one serial
  UnitEnd blankEnd;       // the unit without a serial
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
  EXPECT_EQ(view.ReportsOf(SlotName(3)).at(0).end, UnitEnd::kPassed);
  // The two with one serial, whichever was read first: each names the other,
  // and both end alike (neither flashed under --unique-serials).
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(SlotName(i));
    const UnitReport r = view.ReportsOf(SlotName(i)).at(0);
    const std::string other = SlotName(1 - i);
    EXPECT_FALSE(r.unit.serialUnique);
    EXPECT_EQ(r.unit.sameSerialSlot, other);
    EXPECT_EQ(r.end, GetParam().sameSerialEnd);
    EXPECT_EQ(Fw(i).EraseCount(Processor::kDsp), GetParam().uniqueSerials ? 0 : 1);
    if (GetParam().uniqueSerials) {
      EXPECT_NE(r.lastLine.find(other), std::string::npos) << r.lastLine;
      EXPECT_EQ(Fw(i).ConnectCount(), 0) << "a refused unit is not touched beyond its identity";
    }
  }
  if (GetParam().uniqueSerials) {
    EXPECT_EQ(summary.refused, 3);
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

// One unit at work, another with its serial plugged in meanwhile: the one that
// came second names the first, and the first's report names it back.
TEST_F(StationTest, UnitArrivingWithTheSerialOfOneAtWorkNamesItAndIsNamedBack) {
  Plug(0, "DUP");
  std::atomic<bool> second{false};
  view.onUnitCall = [&](const std::string& slot, const RecordingWindow::Call& call) {
    // Slot 0 holds in its block loop until slot 1 has been identified.
    if (slot != SlotName(0) || call.kind != RecordingWindow::Call::kSetProgressRange ||
        call.value != 4) {
      return;
    }
    second.store(true);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (view.ReportsOf(SlotName(1)).empty() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  bool plugged = false;
  Run([&](int) {
    if (second.load() && !plugged) {
      Plug(1, "DUP");
      plugged = true;
    }
    return view.Reports().size() == 2;
  });
  const UnitReport first = view.ReportsOf(SlotName(0)).at(0);
  const UnitReport later = view.ReportsOf(SlotName(1)).at(0);
  EXPECT_EQ(later.unit.sameSerialSlot, SlotName(0));
  EXPECT_FALSE(later.unit.serialUnique);
  EXPECT_EQ(first.unit.sameSerialSlot, SlotName(1));
  EXPECT_FALSE(first.unit.serialUnique);
}

// What the unit's device shows after its pass, when a package was written.
enum class ReturnImage {
  kRaw,             // a raw image: nothing to tell the device's build by
  kPackageShown,    // a package; the device shows its version as its DSP build since
  kPackageNotShown  // a package; the device still shows its older build
};

struct ReturnCase {
  const char* name;
  bool repeat;
  bool uniqueSerials;
  ReturnImage image;
  std::string serial;
  UnitEnd returnEnd;
  int erases;
  int exitStatus;
};

class StationReturnTest : public StationTest, public ::testing::WithParamInterface<ReturnCase> {};

// A serial that passed, pulled, and a unit with that serial plugged in again
// (the same one, or another that carries its serial: the station cannot tell).
TEST_P(StationReturnTest, UnitBackAfterAPassIsSkippedOrDoneOnlyAsFarAsItCanTell) {
  const ReturnCase& c = GetParam();
  if (c.image != ReturnImage::kRaw) {
    const TestKey key = MakeTestKey();
    const std::string path =
        images.Write("fw.vfw", PackageParts(SimPackInput(image, {}, "1.2.3.5 r"), key).Build());
    UpdatePolicy policy;
    policy.trustedKeys = {key.pub};
    options.policy = std::make_shared<const UpdatePolicy>(policy);
    const StationImageChoice choice = ChooseStationImage(path, Processor::kDsp, policy);
    ASSERT_TRUE(choice.ok) << choice.reason;
    options.image = choice.path;
    options.chosen = choice.chosen;
  }
  Plug(0, c.serial);
  options.repeat = c.repeat;
  options.uniqueSerials = c.uniqueSerials;
  options.count = 0;
  bool pulled = false;
  bool back = false;
  const StationSummary summary = Run([&](int) {
    const std::vector<UnitReport> reports = view.ReportsOf(SlotName(0));
    if (reports.size() == 1 && !pulled) {
      Unplug(0);
      pulled = true;
      if (c.image == ReturnImage::kPackageShown) {
        IdentityRecord updated;
        updated.serialNumber = c.serial;
        updated.dspBuild = {1, 2, 3, 5};
        updated.dspBuildKind = 0;
        Fw(0).SetDetails(updated.Bytes());
      }
    } else if (pulled && !back && Seen("departed " + SlotName(0))) {
      Plug(0, c.serial);
      back = true;
    }
    return reports.size() == 2;
  });
  const std::vector<UnitReport> reports = view.ReportsOf(SlotName(0));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].end, UnitEnd::kPassed);
  EXPECT_EQ(reports[1].end, c.returnEnd) << reports[1].lastLine;
  EXPECT_EQ(Fw(0).EraseCount(Processor::kDsp), c.erases);
  EXPECT_EQ(StationExitStatus(summary), c.exitStatus);
  // Counted apart: a skipped unit is not a pass.
  EXPECT_EQ(summary.passed, c.returnEnd == UnitEnd::kPassed ? 2 : 1);
  EXPECT_EQ(summary.skipped, c.returnEnd == UnitEnd::kSkipped ? 1 : 0);
  EXPECT_EQ(summary.alreadyDone, c.returnEnd == UnitEnd::kAlreadyDone ? 1 : 0);
  if (c.returnEnd == UnitEnd::kRefused) {
    EXPECT_NE(reports[1].lastLine.find(SlotName(0)), std::string::npos) << reports[1].lastLine;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Returns, StationReturnTest,
    ::testing::Values(ReturnCase{"RawBySerial", false, false, ReturnImage::kRaw, "SN7",
                                 UnitEnd::kSkipped, 1, 0},
                      ReturnCase{"RawBySlotWithoutSerial", false, false, ReturnImage::kRaw, "",
                                 UnitEnd::kSkipped, 1, 0},
                      ReturnCase{"RepeatFlashesAgain", true, false, ReturnImage::kRaw, "SN7",
                                 UnitEnd::kPassed, 2, 0},
                      ReturnCase{"PackageShownOnTheDevice", false, false,
                                 ReturnImage::kPackageShown, "SN7", UnitEnd::kAlreadyDone, 1, 0},
                      ReturnCase{"PackageNotShownIsFlashedAgain", false, false,
                                 ReturnImage::kPackageNotShown, "SN7", UnitEnd::kPassed, 2, 0},
                      ReturnCase{"UniqueSerialsRefusesASerialDone", false, true, ReturnImage::kRaw,
                                 "SN7", UnitEnd::kRefused, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StationTest, DevicesArrivingLaterGetTheJobAndNewOnlyLeavesTheFirstAlone) {
  Plug(0, "OLD");
  options.newOnly = true;
  options.count = 2;
  const StationSummary summary = Run([&](int pass) {
    // Passes 0 and 1 go by with only the old device attached, so both new ones arrive while the
    // station is running. The script never asks for a stop; the count of 2 ends the run.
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

TEST_F(StationTest, CountEndsTheStationAfterThatManyUnitsAndTheRestAreNotFlashed) {
  for (int i = 0; i < 4; ++i) Plug(i, "SN" + std::to_string(i));
  options.count = 2;
  const StationSummary summary = Run();
  EXPECT_EQ(summary.passed, 2);
  EXPECT_EQ(summary.aborted, 0) << "units never started are not aborted";
  EXPECT_EQ(StationExitStatus(summary), 0) << "the count was met";
  int flashed = 0;
  for (int i = 0; i < 4; ++i) flashed += Fw(i).EraseCount(Processor::kDsp);
  EXPECT_EQ(flashed, 2);
  ASSERT_EQ(summary.notFlashed.size(), 2u);
  for (const UnitReport& r : summary.notFlashed) {
    EXPECT_EQ(r.end, UnitEnd::kNotFlashed);
    EXPECT_EQ(Fw(r.unit.slot.back() - '0').ConnectCount(), 0) << r.unit.slot;
    EXPECT_EQ(r.lastLine, "--count 2 was reached");
  }
}

// Arrivals given no job are named in the summary: under --once one plugged in
// after the start, after --count one plugged in once the count was met.
struct NoJobCase {
  const char* name;
  bool once;
  std::uint32_t count;
  const char* reason;
};

class StationNoJobTest : public StationTest, public ::testing::WithParamInterface<NoJobCase> {};

TEST_P(StationNoJobTest, ArrivalsGivenNoJobAreListedAsNotFlashed) {
  Plug(0, "FIRST");
  options.once = GetParam().once;
  options.count = GetParam().count;
  // Slot 0 holds in its block loop until slot 1 has arrived.
  std::atomic<bool> plugged{false};
  view.onUnitCall = [&](const std::string&, const RecordingWindow::Call& call) {
    if (call.kind != RecordingWindow::Call::kSetProgressRange || call.value != 4) return;
    if (!plugged.exchange(true)) Plug(1, "LATE");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Seen("arrived " + SlotName(1)) && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  const StationSummary summary = Run();
  EXPECT_EQ(summary.passed, 1);
  EXPECT_EQ(StationExitStatus(summary), 0);
  ASSERT_EQ(summary.notFlashed.size(), 1u);
  EXPECT_EQ(summary.notFlashed[0].unit.slot, SlotName(1));
  EXPECT_EQ(summary.notFlashed[0].lastLine, GetParam().reason);
  EXPECT_EQ(Fw(1).ConnectCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    NoJob, StationNoJobTest,
    ::testing::Values(NoJobCase{"Once", true, 0, "--once: it arrived after the start"},
                      NoJobCase{"CountMet", false, 1, "--count 1 was reached"}),
    [](const auto& info) { return std::string(info.param.name); });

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
    // Comes before the line that sets stopped, so the release happens one pass later than the
    // first stop answer. In the other order the jobs could go on before the station had acted on
    // the stop, and finish instead of aborting.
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
  options.job = &JobOf(JobKind::kDetect);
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

// A serial that fills its 8 bytes is the unit's serial as `list` shows it, not
// run on into the UI marker after it.
TEST_F(StationTest, AnEightByteSerialIsTheUnitsSerialWithinItsRoom) {
  Plug(0, "ABCDEFGH");
  options.once = true;
  const StationSummary summary = Run();
  EXPECT_EQ(summary.passed, 1);
  EXPECT_EQ(view.ReportsOf(SlotName(0)).at(0).unit.serial, "ABCDEFGH");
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
  options.policy = std::make_shared<const UpdatePolicy>(policy);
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
  // One identity read a unit: the package's check takes the one the station made.
  std::size_t reads = 0;
  for (const SimTranscriptEntry& e : sim.Transcript()) {
    if (e.kind == SimRequestKind::kControl && e.setup.bRequest == reqDetailsStart) ++reads;
  }
  EXPECT_EQ(reads, 2u);
}

// A suspend halfway through leaves a unit partly written: each unit's update
// holds the system awake while it writes, as every update does.
TEST_F(StationTest, EachUnitsUpdateHoldsOffASuspendWhileItWrites) {
  RecordingSleepInhibitor inhibitor;
  ScopedSleepInhibitor install(inhibitor);
  Plug(0, "HS0");
  Plug(1, "HS1");
  options.once = true;
  EXPECT_EQ(Run().passed, 2);
  EXPECT_EQ(inhibitor.Acquired(), 2);
  EXPECT_EQ(inhibitor.Held(), 0);
}

// Detect's identification check holds for the station's units too.
TEST_F(StationTest, DetectOnlyRefusesADeviceThatDetectRefuses) {
  Plug(0, "ID0");
  Plug(1, "ID1");
  IdentityRecord stranger;
  stranger.serialNumber = "ID1";
  stranger.deviceId = "Some other bootloader";
  Fw(1).SetDetails(stranger.Bytes());
  options.job = &JobOf(JobKind::kDetect);
  options.image.clear();
  options.once = true;
  const StationSummary summary = Run();
  EXPECT_EQ(summary.passed, 1);
  EXPECT_EQ(summary.failed, 1);
  EXPECT_EQ(view.ReportsOf(SlotName(1)).at(0).lastLine, "Incorrect device, exit!");
  EXPECT_EQ(Fw(1).ConnectCount(), 0);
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
  // Copied after the key was added, so the two policies differ only in whether a signature is
  // required. That is why raw.bin is accepted under one and refused under the other.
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
      // The reason must name the file without its folder: for a path ending in "/missing.bin" it
      // looks for "missing.bin". Without a slash, npos + 1 wraps to 0 and the whole string is
      // used.
      EXPECT_NE(choice.reason.find(c.file.substr(c.file.rfind('/') + 1)), std::string::npos)
          << choice.reason;
    }
  }
}

}  // namespace
