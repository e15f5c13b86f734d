// What the station's console view says and records for units on the simulated
// bus: the hints of units that did not pass, the units per hour, the station's
// facts in every --log record, skipped and not flashed units, and a log that
// cannot be written (from the start, or once the run is under way).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bootloader/Requests.h"
#include "cli/StationConsole.h"
#include "station/Station.h"
#include "tests/station/SimStationBus.h"
#include "tests/support/CapturedStream.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/TextFile.h"
#include "tests/support/VirtualClock.h"

namespace {

using json = nlohmann::json;

constexpr std::size_t kImageSize = 3 * 512 + 7;  // 4 blocks

std::string SlotName(int i) {
  return SimStationBus::SlotName(i);
}

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

std::vector<json> JsonLines(const std::string& text) {
  std::vector<json> lines;
  for (const std::string& line : TextLines(text)) lines.push_back(json::parse(line));
  return lines;
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// The events of one slot, in order.
std::vector<json> EventsOf(const std::vector<json>& events, const std::string& slot) {
  std::vector<json> mine;
  for (const json& e : events) {
    if (e.value("slot", "") == slot) mine.push_back(e);
  }
  return mine;
}

class StationConsoleTest : public ::testing::Test {
 protected:
  StationConsoleTest() : active(clock), bench(clock) {
    image = PatternBytes(kImageSize);
    options.job = &UpdateJobOf(Processor::kDsp);
    options.image = images.Write("fw.bin", image);
    logPath = images.Path("line.log").string();
    // What another thread does while a job waits: called at every sleep.
    clock.onSleep = [this](std::uint64_t) {
      if (duringRun) duringRun();
    };
  }
  ~StationConsoleTest() override { clock.onSleep = nullptr; }

  struct Ran {
    std::string out;
    StationSummary summary;
    int status = 0;
  };

  // Runs a station with its console view in the mode given; stop is asked at
  // every pass of the station's loop.
  Ran Run(StationConsole::Mode mode, std::function<bool()> stop = {}) {
    CapturedStream out;
    StationConsole::Options o;
    o.mode = mode;
    o.out = out.get();
    o.logFile = logPath;
    o.facts = RunFacts{"vela-manager-cli", "0-test", "update-dsp", {}, {}, {}};
    o.nowMs = [this] { return clock.NowMs(); };
    o.hints.job = JobKind::kUpdateDsp;
    o.hints.file = options.image;
    o.hints.simulated = true;
    Ran ran;
    {
      StationConsole console(o);
      Station station(options, bench.Bus(), console, [&] { return stop ? stop() : false; });
      ran.summary = station.Run();
      ran.status = StationExitStatus(ran.summary, console.LogWritten());
    }
    duringRun = nullptr;
    ran.out = out.Text();
    return ran;
  }

  VirtualClock clock{/*realPauseUs=*/20};
  ScopedActiveClock active;
  SimStationBus bench;
  ImageFolder images;
  std::vector<std::uint8_t> image;
  StationOptions options;
  std::string logPath;
  std::function<void()> duringRun;  // set before Run; cleared after it
};

// One unit passes, one fails its erase, one is pulled after its first block.
TEST_F(StationConsoleTest, UnitsThatDidNotPassCarryTheirHintsAndOnlyPassesCountPerHour) {
  for (int i = 0; i < 3; ++i) bench.Plug(i, "SN" + std::to_string(i));
  BootloaderFirmware::EraseBehaviour bad;
  bad.durationMs = 1500;
  bad.dspStatus = 0x01;
  bench.Fw(1).SetEraseBehaviour(Processor::kDsp, bad);
  std::atomic<bool> pulled{false};
  duringRun = [&] {
    if (!pulled.load() && !bench.Fw(2).BlockAddresses(Processor::kDsp).empty() &&
        !pulled.exchange(true)) {
      bench.Unplug(2);
    }
  };
  options.once = true;
  const Ran ran = Run(StationConsole::Mode::kJson);
  const std::vector<json> events = JsonLines(ran.out);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(ran.status, 1);

  const std::size_t written = bench.Fw(2).BlockAddresses(Processor::kDsp).size();
  ASSERT_GT(written, 0u);
  ASSERT_LT(written, 4u);
  const std::map<std::string, std::vector<std::string>> expected = {
      {SlotName(0), {}},
      {SlotName(1),
       {"The DSP processor's application was erased (the erase did not succeed); run the update "
        "again before using the device."}},
      {SlotName(2),
       {"The DSP processor's application was erased and partly written (" +
            std::to_string(written) +
            " of 4 blocks); run the update again before using the device.",
        "The device left the bus while the block at " +
            Hex(kDspFlashBase + 512 * static_cast<std::uint32_t>(written)) +
            " was written (it was disconnected or lost power) and could not be restarted."}},
  };
  for (const auto& [slot, hints] : expected) {
    SCOPED_TRACE(slot);
    std::vector<json> ends;
    for (const json& e : EventsOf(events, slot)) {
      if (e.at("event") == "end") ends.push_back(e);
    }
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].at("hints").get<std::vector<std::string>>(), hints);
  }
  const json& summary = events.back();
  ASSERT_EQ(summary.at("event"), "summary");
  EXPECT_EQ(summary.at("passed"), 1);
  EXPECT_EQ(summary.at("failed"), 2);
  ASSERT_EQ(summary.at("failures").size(), 2u);
  for (const json& f : summary.at("failures")) {
    EXPECT_EQ(f.at("hints"), expected.at(f.at("slot").get<std::string>())) << f.dump();
  }
  const double hours = summary.at("duration_ms").get<double>() / 3'600'000.0;
  ASSERT_GT(hours, 0);
  EXPECT_NEAR(summary.at("units_per_hour").get<double>(), 1 / hours, 1e-6 / hours)
      << "units that did not pass were counted";

  // Every record of every unit carries the station's facts of it.
  const std::vector<json> records = JsonLines(ReadWholeFile(logPath));
  ASSERT_EQ(records.size(), 6u);
  std::map<std::string, std::string> results;
  for (const json& r : records) {
    EXPECT_TRUE(r.contains("slot") && r.contains("serial") && r.contains("serial_unique"))
        << r.dump();
    EXPECT_EQ(r.at("slot"), r.at("device").at("path"));
    if (r.at("record") == "end") results[r.at("slot")] = r.at("result");
  }
  EXPECT_EQ(results,
            (std::map<std::string, std::string>{
                {SlotName(0), "passed"}, {SlotName(1), "failed"}, {SlotName(2), "failed"}}));
}

// A unit back with the serial that passed, under a raw image: skipped, never
// recorded as an update that succeeded; with --count met, the rest are listed
// as not flashed and the run ends 0.
TEST_F(StationConsoleTest, SkippedAndNotFlashedUnitsAreNamedApartAndNeverAsPasses) {
  bench.Plug(0, "SN7");
  bool pulled = false;
  bool back = false;
  int ended = 0;
  options.count = 0;
  const Ran ran = Run(StationConsole::Mode::kLines, [&] {
    const std::vector<std::string> lines = TextLines(ReadWholeFile(logPath));
    ended = 0;
    for (const std::string& l : lines) ended += l.find("\"record\":\"end\"") != std::string::npos;
    if (ended == 1 && !pulled) {
      bench.Unplug(0);
      pulled = true;
    } else if (pulled && !back && ended == 1) {
      bench.Plug(0, "SN7");
      back = true;
    }
    return ended == 2;
  });
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(bench.Fw(0).EraseCount(Processor::kDsp), 1);
  const std::vector<json> records = JsonLines(ReadWholeFile(logPath));
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[1].at("outcome"), "succeeded");
  EXPECT_EQ(records[3].at("result"), "skipped");
  EXPECT_EQ(records[3].at("outcome"), "skipped") << "a skipped unit recorded as a success";
  EXPECT_EQ(records[3].at("exit_status"), 0);
  const std::vector<std::string> lines = TextLines(ran.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("passed 1, failed 0, aborted 0, already done 0, skipped 1,"),
            std::string::npos)
      << lines.back();
}

TEST_F(StationConsoleTest, CountMetListsTheUnitsLeftAsNotFlashedAndEndsZero) {
  for (int i = 0; i < 3; ++i) bench.Plug(i, "SN" + std::to_string(i));
  options.count = 1;
  const Ran ran = Run(StationConsole::Mode::kLines);
  EXPECT_EQ(ran.status, 0);
  const std::vector<std::string> lines = TextLines(ran.out);
  int notFlashed = 0;
  int started = 0;
  bool summaryLine = false;
  for (const std::string& l : lines) {
    started += l.find(": started") != std::string::npos;
    if (l.rfind("station: passed 1, failed 0, aborted 0, ", 0) == 0) {
      summaryLine = true;
      EXPECT_NE(l.find(", not flashed 2, "), std::string::npos) << l;
    }
    if (l.rfind("not flashed ", 0) == 0) {
      ++notFlashed;
      EXPECT_NE(l.find(": --count 1 was reached"), std::string::npos) << l;
    }
  }
  EXPECT_TRUE(summaryLine) << ran.out;
  EXPECT_EQ(notFlashed, 2) << ran.out;
  EXPECT_EQ(started, 1) << "a unit given no job was said to have started:\n" << ran.out;
}

// A log that takes nothing from the start: no unit is flashed, the run ends 2
// and the summary names the units whose records are missing. (POSIX: a file
// that refuses every write is /dev/full; Windows has none.)
#ifndef _WIN32
TEST_F(StationConsoleTest, LogUnusableFromTheStartFlashesNoUnitAndEndsTwo) {
  logPath = "/dev/full";
  for (int i = 0; i < 2; ++i) bench.Plug(i, "SN" + std::to_string(i));
  options.once = true;
  const Ran ran = Run(StationConsole::Mode::kJson);
  EXPECT_EQ(ran.status, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(bench.Fw(i).ConnectCount(), 0) << SlotName(i);
    EXPECT_EQ(bench.Fw(i).EraseCount(Processor::kDsp), 0) << SlotName(i);
  }
  EXPECT_EQ(ran.summary.passed, 0);
  const json summary = JsonLines(ran.out).back();
  EXPECT_EQ(summary.at("exit_status"), 2);
  std::vector<std::string> missing;
  for (const json& m : summary.at("records_missing")) missing.push_back(m.at("slot"));
  std::sort(missing.begin(), missing.end());
  EXPECT_EQ(missing, (std::vector<std::string>{SlotName(0), SlotName(1)}));
}
#endif

// A log that stops taking records while a unit is written: that unit's end is
// missing, the summary names it, and the run ends 2.
TEST_F(StationConsoleTest, LogThatFailsDuringTheRunEndsTwoNamingTheUnit) {
  bench.Plug(0, "SN0");
  std::atomic<bool> broken{false};
  duringRun = [&] {
    if (bench.Fw(0).EraseCount(Processor::kDsp) > 0 && !broken.exchange(true)) {
      // The file gives way to a folder: no append reaches it any more.
      std::filesystem::rename(logPath, logPath + ".before");
      std::filesystem::create_directory(logPath);
    }
  };
  options.once = true;
  const Ran ran = Run(StationConsole::Mode::kLines);
  EXPECT_TRUE(broken.load());
  EXPECT_EQ(ran.summary.passed, 1);
  EXPECT_EQ(ran.status, 2);
  const std::vector<std::string> lines = TextLines(ran.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("record missing " + SlotName(0) + " SN0: ", 0), 0u) << ran.out;
}

}  // namespace
