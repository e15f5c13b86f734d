// vela-manager-cli as a separate process: its exit statuses, its output on the
// simulated device, and Ctrl-C during an update.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/crypto/Digests.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ExpectedLog.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/ParamNames.h"
#include "tests/support/TextFile.h"

#ifndef VELA_CLI_PATH
#error "VELA_CLI_PATH names the program under test"
#endif

namespace {

using param_names::PrintTo;
using Result = ChildResult;

// Runs the CLI with the arguments and extra environment entries. onOutput is
// called with the output so far each time more arrives, with the child's pid.
Result RunCli(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
              const std::function<void(const std::string&, pid_t)>& onOutput = {}) {
  // The extra entries carry the settings of the simulated device, such as its latency or the
  // number of units, which the program reads from its environment.
  ChildOptions options;
  options.env = env;
  options.onOutput = onOutput;
  return RunChild(VELA_CLI_PATH, args, options);
}

// Goes on one character after each match, so overlapping matches count too: "aa" is found twice in
// "aaa". An empty part would match at every position and once at the end.
std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string HexOf(const Sha256Digest& digest) {
  std::string hex;
  // Two digits and the closing NUL that snprintf writes.
  char two[3];
  for (std::uint8_t b : digest) {
    // The width of two keeps a leading zero, so 0x0A gives 0a and the result has 64 digits for
    // each digest. The digits are lower case, as in the recordings it is compared with.
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

// The SHA-256 of each bulk transfer's data in a recording, in order.
std::vector<std::string> BulkDigests(const std::string& recording) {
  std::ifstream in(recording, std::ios::binary);
  std::vector<std::string> digests;
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a line that is not JSON gives a discarded value, which is no object and
    // is passed over below.
    const nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    // The object check has to come first, because value() throws on anything else. The header line
    // has no op, so it takes the empty default and is not counted.
    if (entry.is_object() && entry.value("op", "") == "bulk") {
      // A bulk entry without a digest adds an empty string. The list keeps its length, and the
      // comparison shows which transfer lacks one.
      digests.push_back(entry.value("sha256", ""));
    }
  }
  return digests;
}

class CliProcessTest : public ::testing::Test {
 protected:
  // Writes to one fixed name, so a test that needs two different images at the same time must
  // write the second itself.
  std::string Image(std::size_t size) { return images_.Write("image.bin", PatternBytes(size)); }
  ImageFolder images_;
};

TEST_F(CliProcessTest, HelpAndVersionExitZero) {
  const Result help = RunCli({"--help"});
  EXPECT_EQ(help.status, 0);
  // Searching backwards from position 0 can only match at the start, so this asks whether the text
  // begins with the usage line.
  EXPECT_EQ(help.out.rfind("Usage: vela-manager-cli", 0), 0u);
  EXPECT_NE(help.out.find("1 MiB of flash for each processor"), std::string::npos) << help.out;
  const Result version = RunCli({"--version"});
  EXPECT_EQ(version.status, 0);
  // Only the program's name is compared; the version after it changes from build to build.
  EXPECT_EQ(version.out.rfind("vela-manager-cli ", 0), 0u);
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  // Without the program's name before it and the pointer to --help after it, which the test adds.
  const char* reason;
};

class CliUsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CliUsageErrorTest, ExitTwoWithOneLineReason) {
  const Result r = RunCli(GetParam().args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  // The whole of standard error is compared, so a second line, or progress from a job that started
  // after all, would fail.
  EXPECT_EQ(r.err, std::string("vela-manager-cli: ") + GetParam().reason + " (see --help)\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliUsageErrorTest,
    ::testing::Values(
        UsageCase{"NoCommand", {}, "no command given"},
        UsageCase{"LogWithoutFile", {"detect", "--log"}, "--log needs a FILE"},
        UsageCase{"RestartWithFile", {"restart", "x.bin"}, "unexpected argument 'x.bin'"},
        UsageCase{"Unknown", {"--simulate", "erase"}, "unknown command 'erase'"},
        UsageCase{"NoFile", {"--simulate", "update-ui"}, "update-ui needs a FILE"},
        UsageCase{"BadOption", {"-x"}, "unknown option '-x'"},
        UsageCase{
            "ReplayTimingAlone", {"--replay-timing", "detect"}, "--replay-timing needs --replay"}),
    [](const auto& info) { return std::string(info.param.name); });

// An unset or blank variable in a script must not mean "no value": no
// selector would run the job on the first device, no log would run unrecorded.
// --verbose would show any request sent; standard error holds the reason alone.
class CliBlankValueTest : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {};

TEST_P(CliBlankValueTest, ExitTwoNamingTheOptionAndNoDeviceIsOpened) {
  const auto [option, value] = GetParam();
  // The blank value stands before the command as the option's own argument. If it were dropped,
  // the option would take the word detect as its value and another error would appear.
  const Result r = RunCli({"--simulate", "--verbose", option, value, "detect"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("vela-manager-cli: ") + option +
                       ": the value is empty or blank (see --help)\n");
}

// Five options and four blank values give 20 tests. Each new option whose value must not be blank
// belongs in the first list.
INSTANTIATE_TEST_SUITE_P(Values, CliBlankValueTest,
                         ::testing::Combine(::testing::Values("--serial", "--device", "--log",
                                                              "--record", "--replay"),
                                            ::testing::Values("", " ", "\t", " \n ")),
                         [](const auto& info) {
                           // Skips the two dashes, which a test name may not contain. The blank
                           // values cannot be shown in a name either, so the index tells them
                           // apart.
                           std::string name = std::get<0>(info.param) + 2;
                           return name + "_" + std::to_string(info.index);
                         });

TEST_F(CliProcessTest, EachCommandsHelpExitsZero) {
  for (const char* command : {"detect", "update-dsp", "update-ui", "restart"}) {
    const Result r = RunCli({command, "--help"});
    EXPECT_EQ(r.status, 0) << command;
    // Each command must print its own usage line, not the general one, which does not go on with
    // the command's name.
    EXPECT_NE(r.out.find(std::string("Usage: vela-manager-cli ") + command), std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CliProcessTest, SimulatedRestartExitsZero) {
  const Result r = RunCli({"--simulate", "restart"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The expected text is built by the shared log helper and compared whole, so a change in the
  // wording of a step is made there.
  EXPECT_EQ(r.out, expected_log::ConsoleText(expected_log::RestartLog()));
}

TEST_F(CliProcessTest, ProcessesSharingOneRunLogEachLeaveWholeLines) {
  // 64 blocks of 512 bytes, enough for the runs to overlap with the latency set below.
  const std::string image = Image(64 * 512);
  const std::string log = images_.Path("shared.log").string();
  constexpr int kProcesses = 4;
  // Sized before the threads start, so each one writes an element of its own and no lock is
  // needed. Growing the vector meanwhile would move the elements.
  std::vector<Result> results(kProcesses);
  std::vector<std::thread> runs;
  for (int i = 0; i < kProcesses; ++i) {
    // The index is captured by value. By reference each thread would read the loop's counter while
    // it changes, and after the loop has ended.
    runs.emplace_back([&, i] {
      results[i] = RunCli({"--simulate", "--quiet", "--log", log, "update-ui", image},
                          {"VELA_SIM_LATENCY_MS=1"});
    });
  }
  // The results and the log may be read only after all the threads are done.
  for (std::thread& t : runs) t.join();
  for (const Result& r : results) EXPECT_EQ(r.status, 0) << r.err;

  std::ifstream in(log, std::ios::binary);
  // Grouped by run id, since lines of different processes may lie between the start and the end of
  // one run.
  std::map<std::string, std::vector<std::string>> recordsOfRun;
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    const nlohmann::json record = nlohmann::json::parse(line);  // throws on a torn line
    recordsOfRun[record.at("run")].push_back(record.at("record"));
    if (record.at("record") == "end") {
      // A simulated update leaves eight log lines in its end record, and a count that differs
      // means that lines were lost or added.
      EXPECT_EQ(record.at("log").size(), 8u);
      EXPECT_EQ(record.at("exit_status"), 0);
    }
  }
  // Two records for each of the four processes make eight lines. A missing one means that a
  // process overwrote what another had written.
  EXPECT_EQ(lines, 2 * kProcesses);
  // Four groups show that no two processes used the same run id.
  EXPECT_EQ(recordsOfRun.size(), static_cast<std::size_t>(kProcesses));
  for (const auto& [run, records] : recordsOfRun) {
    // The order within a run is the order in the file, so this also proves that the start was
    // written before the end.
    EXPECT_EQ(records, (std::vector<std::string>{"start", "end"})) << run;
  }
}

TEST_F(CliProcessTest, JsonEndsWithTheAbortAfterCtrlC) {
  // 512 blocks, slowed by the latency setting, so the write phase is still going on when the
  // signal arrives.
  const std::string image = Image(256 * 1024);
  bool sent = false;
  const Result r = RunCli({"--simulate", "--json", "update-dsp", image}, {"VELA_SIM_LATENCY_MS=5"},
                          [&](const std::string& out, pid_t pid) {
                            // The callback gets all the output so far at each call, so the text
                            // stays found from then on. The flag keeps it to one signal.
                            if (!sent && out.find("\"phase\":\"write\"") != std::string::npos) {
                              kill(pid, SIGINT);
                              sent = true;
                            }
                          });
  // If the write phase was never seen, no signal was sent and the checks below would judge an
  // ordinary run.
  ASSERT_TRUE(sent) << r.out;
  EXPECT_EQ(r.status, 1);
  std::vector<nlohmann::json> events;
  std::size_t at = 0;
  // Takes only lines that are ended. parse throws on a line that is not whole JSON, which fails
  // the test.
  for (std::size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    events.push_back(nlohmann::json::parse(r.out.substr(at, end - at)));
  }
  ASSERT_GE(events.size(), 2u);
  // The last but one event is the step that was cut off; the last one ends the job. Nothing may be
  // reported between them.
  const nlohmann::json& step = events[events.size() - 2];
  EXPECT_EQ(step.at("event"), "step");
  EXPECT_EQ(step.at("step"), "Write firmware...");
  EXPECT_EQ(step.at("outcome"), "User abort.");
  EXPECT_FALSE(step.at("ok"));
  EXPECT_EQ(events.back().at("event"), "end");
  EXPECT_EQ(events.back().at("outcome"), "aborted");
  // The status inside the JSON has to agree with the one the process ended with, checked above.
  EXPECT_EQ(events.back().at("exit_status"), 1);
}

// Splits the output at its line ends and parses each piece. An unfinished last line is left out,
// while a damaged one throws and fails the test.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> events;
  std::size_t at = 0;
  for (std::size_t end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
    events.push_back(nlohmann::json::parse(out.substr(at, end - at)));
  }
  return events;
}

// One reading of the simulated bus's size for every command: a value out of
// its range is a usage error before any device request, never a quiet default.
TEST_F(CliProcessTest, AnUnusableSimulatedDeviceCountIsAUsageErrorForEveryCommand) {
  // 0 and 33 lie just outside the range. "4x" must not be read as 4, and an empty value is a
  // variable that is set, so it is refused and not treated as absent.
  for (const char* value : {"0", "33", "x", "", "4x", "-1"}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--simulate", "detect"},
          std::vector<std::string>{"--simulate", "list"},
          std::vector<std::string>{"--simulate", "station", "--detect-only", "--once"}}) {
      // Names the value and the last argument in a failure, as all 18 runs share the same checks.
      SCOPED_TRACE(std::string(value) + " " + args.back());
      const Result r = RunCli(args, {std::string("VELA_SIM_DEVICES=") + value});
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, std::string("vela-manager-cli: VELA_SIM_DEVICES must be a number from 1 to "
                                   "32, not '") +
                           value + "'\n");
      EXPECT_EQ(r.out, "");
    }
  }
  // The upper end of the range is accepted, and the list has one line for each device.
  const Result most = RunCli({"--simulate", "list", "--paths"}, {"VELA_SIM_DEVICES=32"});
  EXPECT_EQ(most.status, 0);
  EXPECT_EQ(Occurrences(most.out, "\n"), 32u);
}

TEST_F(CliProcessTest, StationWithoutTerminalWritesWholeLinesLedBySlotAndSerial) {
  const std::string image = Image(3 * 512);
  const Result r =
      RunCli({"--simulate", "station", "--dsp", image, "--once"}, {"VELA_SIM_DEVICES=3"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::size_t at = 0;
  std::vector<std::string> lines;
  for (std::size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(r.out.substr(at, end - at));
  }
  // After the loop this position lies just behind the last line end. If it is not the output's
  // size, text without a line end follows.
  EXPECT_EQ(at, r.out.size()) << "the output ends in the middle of a line";
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    // Without a terminal nothing may be redrawn in place, so neither a carriage return nor an
    // escape sequence is allowed in a line.
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_EQ(line.find("\x1b"), std::string::npos) << line;
  }
  for (int i = 1; i <= 3; ++i) {
    // In the source each backslash is doubled; the slot of the first unit reads \\?\sim#vela#0.
    // Slots count from 0 while the loop counts from 1.
    const std::string slot = "\\\\?\\sim#vela#" + std::to_string(i - 1);
    // The simulated bus's serial numbers: the demo device's, then SIM0002, ...
    const std::string unit = slot + (i == 1 ? " A1B2C3" : " SIM000" + std::to_string(i)) + ": ";
    // Exactly one such line for each unit. The slot and serial in front keep the units apart
    // though their lines may be mixed.
    EXPECT_EQ(Occurrences(r.out, unit + "Write firmware...Done.\n"), 1u) << r.out;
    EXPECT_EQ(Occurrences(r.out, unit + "passed\n"), 1u) << r.out;
    // The arrival line has the slot alone, without the serial number that leads the lines of the
    // job.
    EXPECT_EQ(Occurrences(r.out, slot + ": arrived\n"), 1u) << r.out;
  }
  EXPECT_EQ(lines.back().rfind("station: passed 3, failed 0, aborted 0", 0), 0u) << lines.back();
}

// --count met with more units attached: the rest were never started, so none
// is aborted; they are listed as not flashed and the run ends 0.
TEST_F(CliProcessTest, StationCountMetWithMoreUnitsEndsZeroListingTheRestNotFlashed) {
  const std::string image = Image(3 * 512);
  const Result r =
      RunCli({"--simulate", "station", "--dsp", image, "--count", "1"}, {"VELA_SIM_DEVICES=3"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Occurrences(r.out, "Write firmware...Done.\n"), 1u) << r.out;
  // The line end in front ties the match to the start of a line. Of three units one passes, so two
  // are left as not flashed.
  EXPECT_EQ(Occurrences(r.out,
                        "\nstation: passed 1, failed 0, aborted 0, already done 0, "
                        "skipped 0, refused 0, not flashed 2, "),
            1u)
      << r.out;
  // Two units were left over, and the reason stands once at each one's end and once in the
  // summary: two times two.
  EXPECT_EQ(Occurrences(r.out, ": --count 1 was reached\n"), 4u) << r.out;  // unit ends, summary
  EXPECT_EQ(Occurrences(r.out, "\nnot flashed "), 2u) << r.out;
}

// The station's exit status as a script sees it: 0 every unit passed, 1 any
// failed (or was aborted or refused), 2 a usage error before any unit.
struct StationStatusCase {
  const char* name;
  std::size_t imageSize;  // 0: no image file (it is missing)
  std::vector<std::string> args;
  int status;
  // Looked for on standard error when the status is 2 and on standard output otherwise. Despite
  // the name it may stand anywhere in that text.
  std::string lastLine;
};

class CliStationStatusTest : public CliProcessTest,
                             public ::testing::WithParamInterface<StationStatusCase> {};

TEST_P(CliStationStatusTest, ExitStatusSaysHowTheUnitsEnded) {
  const StationStatusCase& c = GetParam();
  // With size 0 the path names a file that is never written, which gives the missing image its
  // case. Cases without {image} in their arguments just do not use it.
  const std::string image =
      c.imageSize > 0 ? Image(c.imageSize) : images_.Path("none.bin").string();
  std::vector<std::string> args = {"--simulate", "station"};
  for (const std::string& a : c.args) args.push_back(a == "{image}" ? image : a);
  // Two units, so the counts in the summaries of the cases are 2.
  const Result r = RunCli(args, {"VELA_SIM_DEVICES=2"});
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  const std::string& said = c.status == 2 ? r.err : r.out;
  EXPECT_NE(said.find(c.lastLine), std::string::npos) << said;
}

// The image of UnitsFailed has 1024 * 1024 + 512 bytes, which is 2049 blocks for a flash that
// holds 2048. MissingImage and the wrong key file end with 2, because they are found before a unit
// is started.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliStationStatusTest,
    ::testing::Values(StationStatusCase{"EveryUnitPassed",
                                        0,
                                        {"--detect-only", "--once"},
                                        0,
                                        "station: passed 2, failed 0, aborted 0"},
                      // Larger than the simulated flash (1 MiB): each unit fails at its end.
                      StationStatusCase{"UnitsFailed",
                                        1024 * 1024 + 512,
                                        {"--dsp", "{image}", "--once"},
                                        1,
                                        "station: passed 0, failed 2, aborted 0"},
                      StationStatusCase{
                          "MissingImage", 0, {"--dsp", "{image}", "--once"}, 2, "none.bin"},
                      // Refused as an update refuses it, though a detect checks no package.
                      StationStatusCase{"DetectOnlyWithAFileThatIsNoKey",
                                        100,
                                        {"--detect-only", "--once", "--trusted-key", "{image}"},
                                        2,
                                        "vela-manager-cli: --trusted-key "}),
    param_names::ByName());

TEST_F(CliProcessTest, StationJsonCarriesSlotAndSerialAndEndsWithTheSummaryAfterSigterm) {
  const std::string image = Image(256 * 1024);
  int writing = 0;
  bool sent = false;
  const Result r = RunCli({"--simulate", "--json", "station", "--ui", image},
                          {"VELA_SIM_DEVICES=2", "VELA_SIM_LATENCY_MS=5"},
                          [&](const std::string& out, pid_t pid) {
                            // Counted afresh over the whole output at each call, not added up,
                            // because the callback is given everything written so far.
                            writing = static_cast<int>(Occurrences(out, "\"phase\":\"write\""));
                            if (!sent && writing >= 2) {
                              kill(pid, SIGTERM);
                              sent = true;
                            }
                          });
  ASSERT_TRUE(sent) << r.out;
  EXPECT_EQ(r.status, 1);
  const std::vector<nlohmann::json> events = JsonLines(r.out);
  ASSERT_FALSE(events.empty());
  int arrivals = 0;
  int ends = 0;
  for (const nlohmann::json& e : events) {
    const std::string type = e.at("event");
    if (type == "arrival") ++arrivals;
    // These events belong to the station or the slot and not to a unit's job, so they are not
    // asked for both slot and serial.
    if (type == "summary" || type == "arrival" || type == "departure") continue;
    EXPECT_TRUE(e.contains("slot") && e.contains("serial")) << e.dump();
    if (type == "end") {
      ++ends;
      // Each unit ends as aborted, not as failed: the signal stops the jobs at a point of their
      // own choosing and lets them report.
      EXPECT_EQ(e.at("outcome"), "aborted") << e.dump();
    }
  }
  EXPECT_EQ(arrivals, 2);
  // An end for both units shows that the station waited for its jobs before it wrote the summary.
  EXPECT_EQ(ends, 2);
  const nlohmann::json& summary = events.back();
  EXPECT_EQ(summary.at("event"), "summary");
  EXPECT_EQ(summary.at("aborted"), 2);
  EXPECT_EQ(summary.at("exit_status"), 1);
  ASSERT_EQ(summary.at("failures").size(), 2u);
  // The summary repeats the step at which the unit stopped, so a reader does not have to look for
  // it among the events.
  EXPECT_EQ(summary.at("failures")[0].at("last_line"), "Write firmware...User abort.");
}

TEST_F(CliProcessTest, SimulatedDetectPrintsTheReportAndExitsZero) {
  const Result r = RunCli({"--simulate", "detect"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, expected_log::ConsoleText(expected_log::SampleDetectLog()));
}

TEST_F(CliProcessTest, WithoutSimulateNoDeviceIsFoundAndExitIsOne) {
  // No hardware on a test machine: the real platform finds nothing, and the
  // program never falls back to the simulated device.
  const Result r = RunCli({"detect"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, expected_log::ConsoleText(expected_log::DetectNotFoundLog()));
  // What to check, once.
  EXPECT_EQ(Occurrences(r.err,
                        "No bootloader device was found. Check that the device is "
                        "attached and running its bootloader, and the USB cable"),
            1u)
      << r.err;
}

TEST_F(CliProcessTest, MissingImageExitsOne) {
  const std::string missing = images_.Path("none.bin").string();
  const Result r = RunCli({"--simulate", "update-dsp", missing});
  EXPECT_EQ(r.status, 1);
  // The log stops at the file selection with its short outcome; the reason with the path is on
  // standard error only.
  EXPECT_EQ(r.out,
            expected_log::ConsoleText(expected_log::UpdateLog(
                Processor::kDsp,
                expected_log::EndedAt(expected_log::UpdateStep::kFileSelection, "Error Open!"))));
  EXPECT_EQ(r.err, "vela-manager-cli: " + missing +
                       ": there is no file of that name. Nothing was sent to the device.\n");
}

// A file whose size says more than its read delivers (sysfs: 4096 and a few
// bytes) was flashed padded with zeros and reported "Done.".
TEST_F(CliProcessTest, ImageReadShortOfItsSizeIsRefusedWithTheReason) {
  const char* file = "/sys/kernel/mm/transparent_hugepage/enabled";
  std::error_code ec;
  // If the size cannot be read, the call returns the largest value, which is not 4096, so the test
  // is skipped. It is also skipped where the system gives such a file another size.
  if (std::filesystem::file_size(file, ec) != 4096 || ec) GTEST_SKIP() << "no " << file;
  const Result r = RunCli({"--simulate", "update-dsp", file});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            expected_log::ConsoleText(expected_log::UpdateLog(
                Processor::kDsp,
                expected_log::EndedAt(expected_log::UpdateStep::kFileSelection, "Error Open!"))));
  // The number of bytes delivered depends on the system's setting, so the match stops in front of
  // it.
  EXPECT_EQ(r.err.rfind(std::string("vela-manager-cli: ") + file + ": reading it delivered ", 0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("not the 4096 its size says"), std::string::npos) << r.err;
  EXPECT_EQ(Occurrences(r.err, "\n"), 1u) << r.err;
}

TEST_F(CliProcessTest, ImageLargerThanTheSimulatedFlashSaysSo) {
  const std::string image = Image(1024 * 1024 + 512);  // one block past 1 MiB
  // No latency, as 2049 blocks go through before the device refuses.
  const Result r = RunCli({"--simulate", "update-dsp", image}, {"VELA_SIM_LATENCY_MS=0"});
  EXPECT_EQ(r.status, 1);
  const std::string tail = "Write firmware...Error!\n";
  ASSERT_GE(r.out.size(), tail.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
  // The figures hang together: 2049 blocks of 512 bytes are 1049088 bytes, 2048 blocks fill the 1
  // MiB, and 0x08010000 plus 0x100000 is 0x08110000, the address of the first block that does not
  // fit.
  EXPECT_NE(
      r.err.find("vela-manager-cli: The DSP processor's application was erased and partly "
                 "written (2048 of 2049 blocks); run the update again before using the "
                 "device.\n"
                 "vela-manager-cli: The image (1049088 bytes) is larger than the DSP processor's "
                 "flash (1 MiB from 0x08010000): the device refused the block at "
                 "0x08110000, past its end.\n"),
      std::string::npos)
      << r.err;
}

TEST_F(CliProcessTest, SimulatedUpdateSucceedsWithPlainProgress) {
  // 5000 bytes take ten blocks of 512, the last one only partly filled, hence the /10 in the
  // progress lines.
  const std::string image = Image(5000);
  // A relative name works: it is made absolute before the job reads it.
  const std::string relative = std::filesystem::relative(image).string();
  const Result r = RunCli({"--simulate", "update-ui", relative}, {"VELA_SIM_LATENCY_MS=0"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, expected_log::ConsoleText(expected_log::UpdateLog(Processor::kUi)));
  // stderr is a pipe here: plain progress lines, the last one at block 9 of 10.
  EXPECT_NE(r.err.find("progress 0/10\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("progress 9/10\n"), std::string::npos) << r.err;
}

// Standard output and standard error into one file, as the demo's log or a CI
// job has them: each log line whole, the progress lines whole between them,
// the write phase's last one the final count.
TEST_F(CliProcessTest, OneFileForBothStreamsHoldsEveryLineWhole) {
  const std::string image = Image(5 * 512);
  const std::string both = images_.Path("both.log").string();
  // The shell gets the program as $0, the image as $1 and the file as $2, so no path has to be
  // quoted into the script. Standard error is redirected after standard output, so both share one
  // open file and one write position and do not overwrite each other.
  const Result r =
      RunChild("/bin/sh", {"-c", std::string("\"$0\" --simulate update-dsp \"$1\" >\"$2\" 2>&1"),
                           VELA_CLI_PATH, image, both});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream in(both, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Compares whole lines, so a progress text stuck to a log line makes that line not found.
  const auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  for (const char* whole :
       {"Check file selection...Done.", "Trying to establish connection...Done.",
        "Send erase command...Done.", "Write firmware...Done.", "Restart to normal mode...Done."}) {
    EXPECT_TRUE(has(whole)) << whole;
  }
  // This step may print more between its name and its outcome, so only the start and the end are
  // compared.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("Waiting erase completion...", 0) == 0 && l.ends_with("Done.");
  }));
  for (const std::string& line : lines) {
    // Each line must be a known kind of log line or start with the word progress. The rest of a
    // progress line that was cut in two is neither and is reported.
    const bool log = line.empty() || line.find("...") != std::string::npos ||
                     line == expected_log::kSeparator || line == "DSP Firmware update:";
    EXPECT_TRUE(log || line.rfind("progress ", 0) == 0) << "a torn line: " << line;
  }
  const auto write = std::find(lines.begin(), lines.end(), "Write firmware...Done.");
  // Has to stop the test on failure, because the line before it is read next.
  ASSERT_NE(write, lines.end());
  // The image has five blocks. The final count must come out before the step's outcome, directly
  // in front of it.
  EXPECT_EQ(*(write - 1), "progress 5/5");
}

TEST_F(CliProcessTest, CtrlCDuringTheUpdateAbortsAndRestartsTheDevice) {
  const std::string image = Image(256 * 1024);
  int interrupts = 0;
  const Result r =
      RunCli({"--simulate", "update-dsp", image}, {"VELA_SIM_LATENCY_MS=5"},
             [&](const std::string& out, pid_t pid) {
               // Both signals are sent from one call of the callback, so the second follows at
               // once, while the first is being dealt with.
               if (interrupts == 0 && out.find("Write firmware...") != std::string::npos) {
                 kill(pid, SIGINT);
                 kill(pid, SIGINT);  // a second press is ignored
                 interrupts = 2;
               }
             });
  ASSERT_EQ(interrupts, 2) << r.out << r.err;
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::string tail = "Write firmware...User abort.\n";
  ASSERT_GE(r.out.size(), tail.size());
  // The output must end with the aborted step. An error or another step after it would change the
  // tail.
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
  EXPECT_EQ(r.out.find("Restart to normal mode"), std::string::npos);
  // Standard error says once what the abort left behind.
  EXPECT_EQ(Occurrences(r.err, "run the update again before using the device"), 1u) << r.err;
  // The press lands after "Write firmware..." was logged, which may still be
  // before the first block on a loaded machine: either state is the truth.
  const bool partly = r.err.find(
                          "vela-manager-cli: The DSP processor's application was erased and partly "
                          "written (") != std::string::npos;
  const bool nothing =
      r.err.find(
          "vela-manager-cli: The DSP processor's application was erased and nothing "
          "was written") != std::string::npos;
  // Exactly which text appears depends on whether a block was written before the signal took
  // effect, so one of the two is enough.
  EXPECT_TRUE(partly || nothing) << r.err;
}

// A production script stopping the tool, or the terminal going away, must not
// cut the update between two transfers: the device is still restarted.
class CliStopSignalTest : public CliProcessTest, public ::testing::WithParamInterface<int> {};

// Runs the same update for each signal. By default either would end the process at once, without
// this last line and without exit status 1.
TEST_P(CliStopSignalTest, StopsAtTheNextSafePointLikeCtrlC) {
  const std::string image = Image(256 * 1024);
  bool sent = false;
  const Result r = RunCli({"--simulate", "update-ui", image}, {"VELA_SIM_LATENCY_MS=5"},
                          [&](const std::string& out, pid_t pid) {
                            if (!sent && out.find("Write firmware...") != std::string::npos) {
                              kill(pid, GetParam());
                              sent = true;
                            }
                          });
  ASSERT_TRUE(sent) << r.out << r.err;
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::string tail = "Write firmware...User abort.\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
}

// A further signal that should stop the tool in this way is added here, and the naming below must
// then tell it from the hangup.
INSTANTIATE_TEST_SUITE_P(Signals, CliStopSignalTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) {
                           return std::string(info.param == SIGTERM ? "Term" : "Hangup");
                         });

TEST_F(CliProcessTest, UpdateRunsToItsEndWhenNobodyReadsTheLog) {
  // As with "| head -1" that has already exited: the log's reader is gone
  // before the first line is written.
  const std::vector<std::uint8_t> bytes = PatternBytes(5000);
  const std::string image = images_.Write("image.bin", bytes);
  // The session is recorded: the recording says what each bulk transfer carried.
  const std::string recording = images_.Path("update.jsonl").string();
  // Made by hand instead of through RunCli, since this test needs an output that has no reader.
  int outPipe[2];
  ASSERT_EQ(pipe(outPipe), 0);
  // Closed before the fork, so neither process holds the reading end and the child's first write
  // already finds the pipe broken.
  close(outPipe[0]);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(outPipe[1], 1);
    close(outPipe[1]);
    // Standard error goes to the null device, so only standard output is broken.
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, 2);
    // Changes the child's environment only, because it runs after the fork. putenv keeps the
    // pointer it is given, which a literal outlives.
    putenv(const_cast<char*>("VELA_SIM_LATENCY_MS=0"));
    // execv takes pointers to writable characters, so the arguments are held in strings that live
    // until the program is replaced.
    std::string program = VELA_CLI_PATH;
    std::string simulate = "--simulate";
    std::string command = "update-ui";
    std::string file = image;
    std::string record = "--record";
    std::string recordTo = recording;
    // The list ends with a null pointer, as execv requires; without it the call would read on past
    // the array.
    char* argv[] = {program.data(), simulate.data(), record.data(), recordTo.data(),
                    command.data(), file.data(),     nullptr};
    execv(program.c_str(), argv);
    // Reached only if execv fails. _exit leaves without running the test program's exit handlers
    // or flushing its copied buffers a second time; 127 is the shell's status for a command it
    // could not run.
    _exit(127);
  }
  close(outPipe[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Writing to a pipe without a reader raises SIGPIPE, which ends a process by default. A program
  // that does not deal with it fails here with the signal's number.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Every block reached the flash pipe, in order, the last one zero-filled.
  std::vector<std::uint8_t> padded = bytes;
  // Ten blocks of 512 are 5120 bytes, so 120 zeros follow the 5000 bytes of the image.
  padded.resize(10 * 512, 0x00);
  std::vector<std::string> expected;
  for (std::size_t at = 0; at < padded.size(); at += 512) {
    expected.push_back(HexOf(Sha256Of(std::span(padded).subspan(at, 512))));
  }
  // Comparing the lists in order finds a missing, repeated or swapped block as well as a changed
  // one.
  EXPECT_EQ(BulkDigests(recording), expected);
}

TEST_F(CliProcessTest, CtrlCEarlyInTheUpdateIsSeenAtTheEraseWait) {
  const std::string image = Image(256 * 1024);
  bool sent = false;
  const Result r = RunCli({"--simulate", "update-dsp", image}, {"VELA_SIM_LATENCY_MS=5"},
                          [&](const std::string& out, pid_t pid) {
                            // The first text is the separator: the job has just started and
                            // the press falls into loading, connecting or erasing.
                            if (!sent && !out.empty()) {
                              kill(pid, SIGINT);
                              sent = true;
                            }
                          });
  ASSERT_TRUE(sent);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // The step is not named, since the signal may take effect at any of the early ones.
  EXPECT_NE(r.out.find("User abort.\n"), std::string::npos) << r.out;
}

// --- Recording and replay -----------------------------------------------------------

TEST_F(CliProcessTest, ASimulatedSessionRecordedIsReplayedWithTheSameOutput) {
  const std::string recording = images_.Path("detect.jsonl").string();
  const Result recorded = RunCli({"--simulate", "--record", recording, "detect"});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  // The recording opens with a line that states its format and version; the requests follow it. A
  // reader depends on this line, as the cases for bad recordings further down show.
  EXPECT_EQ(ReadWholeFile(recording).rfind(R"({"format":"vela-recording","version":1,)", 0), 0u);

  // Run without --simulate: the answers come from the file, and no device is named.
  const Result replayed = RunCli({"--replay", recording, "detect"});
  EXPECT_EQ(replayed.status, 0) << replayed.err;
  // The same job on the same answers must print the same text, byte for byte.
  EXPECT_EQ(replayed.out, recorded.out);
  EXPECT_EQ(replayed.err, "");
}

TEST_F(CliProcessTest, AReplayThatDiffersExitsOneAndNamesTheFirstDifference) {
  const std::string recording = images_.Path("detect.jsonl").string();
  ASSERT_EQ(RunCli({"--simulate", "--record", recording, "detect"}).status, 0);

  // The recording is of a detect, but an update is run against it. Both send the same requests at
  // first and part at the eighth, where the second number of the setup is 16 in the recording and
  // 80 in what was sent.
  const Result update = RunCli({"--replay", recording, "update-ui", Image(1000)});
  EXPECT_EQ(update.status, 1);
  // The job itself knows nothing of the replay: it sees a failed request and ends its step with an
  // error. The difference is told on standard error.
  EXPECT_NE(update.out.find("Trying to establish connection...Error!"), std::string::npos)
      << update.out;
  EXPECT_NE(update.err.find("vela-manager-cli: the replay differs from its recording at request 8: "
                            R"(recorded {"op":"control","h":1,"c":1,"setup":[64,16,0,0,0]}, sent )"
                            R"({"op":"control","h":1,"c":1,"setup":[64,80,)"),
            std::string::npos)
      << update.err;
  // The end event's reason is what standard error says of the difference.
  const Result json = RunCli({"--json", "--replay", recording, "update-ui", Image(1000)});
  EXPECT_EQ(json.status, 1);
  const std::vector<nlohmann::json> events = JsonLines(json.out);
  ASSERT_FALSE(events.empty()) << json.out;
  const nlohmann::json& end = events.back();
  EXPECT_EQ(end.at("event"), "end");
  ASSERT_TRUE(end.at("reason").is_string()) << end.dump();
  const std::string reason = end.at("reason");
  EXPECT_EQ(reason.rfind("the replay differs from its recording at request 8: ", 0), 0u) << reason;
  // Takes the reason from the JSON and looks for it word for word, so the two outputs cannot drift
  // apart.
  EXPECT_NE(json.err.find("vela-manager-cli: " + reason + "\n"), std::string::npos) << json.err;

  // A job that saw nothing wrong still fails when the recording goes on.
  std::string text = ReadWholeFile(recording);
  // The header is a line without a number and the requests count from 1, so the number of lines is
  // also the next request's number: a header and ten requests make 11 lines, and the next is 11.
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  // The stream is a temporary and is closed at the end of this statement, so the added line is in
  // the file before the replay reads it.
  std::ofstream(recording, std::ios::app) << R"({"n":)" << lines << R"(,"dt":0,"op":"close","h":1})"
                                          << "\n";
  const Result longer = RunCli({"--replay", recording, "detect"});
  EXPECT_EQ(longer.status, 1);
  // The detect prints its full report, so the exit status of 1 comes from the recorded request
  // that was never sent.
  EXPECT_NE(longer.out.find("Dev SN:\tA1B2C3"), std::string::npos) << longer.out;
  EXPECT_NE(longer.err.find("sent nothing more (the session ended)"), std::string::npos)
      << longer.err;
}

struct BadRecording {
  const char* name;
  std::string text;
  // What follows the path in the message, without the line end.
  std::string reason;
};

class CliBadRecordingTest : public CliProcessTest,
                            public ::testing::WithParamInterface<BadRecording> {};

TEST_P(CliBadRecordingTest, ExitsTwoWithTheReasonAndRunsNoJob) {
  const std::string path = images_.Write(
      "bad.jsonl", std::vector<std::uint8_t>(GetParam().text.begin(), GetParam().text.end()));
  // A detect would print at least its log, so an empty standard output shows that the recording
  // was checked before the job started.
  const Result r = RunCli({"--replay", path, "detect"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "") << "no job ran";
  EXPECT_EQ(r.err, "vela-manager-cli: recording " + path + ": " + GetParam().reason + "\n");
}

// In NotJson the literal is split after the first byte, because the E that follows would otherwise
// be read as another hex digit. HugeLine has a second line of 2 MiB, twice the limit of 1048576
// bytes, and no line end after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliBadRecordingTest,
    ::testing::Values(
        BadRecording{"NotJson",
                     "\x7f"
                     "ELF\x02\x01",
                     "line 1: not a JSON object"},
        BadRecording{"UnknownVersion",
                     R"({"format":"vela-recording","version":7})"
                     "\n",
                     "line 1: recording format version 7 is not known to this program (it "
                     "reads version 1)"},
        BadRecording{
            "HugeLine",
            R"({"format":"vela-recording","version":1,"program":"p","programVersion":"1","command":[]})"
            "\n" +
                std::string(2 * 1024 * 1024, 'x'),
            "line 2: longer than 1048576 bytes"},
        BadRecording{
            "MissingField",
            R"({"format":"vela-recording","version":1,"program":"p","programVersion":"1","command":[]})"
            "\n"
            R"({"n":1,"dt":0,"op":"open","result":"opened","h":1})"
            "\n",
            "line 2: missing field \"path\""},
        BadRecording{"Empty", "", "the recording is empty"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliProcessTest, ARecordingThatCannotBeCreatedExitsTwo) {
  // The folder does not exist and is not made. The run ends before the job, so no session goes
  // unrecorded.
  const std::string path = images_.Path("no-folder/r.jsonl").string();
  const Result r = RunCli({"--simulate", "--record", path, "detect"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vela-manager-cli: recording " + path +
                       ": cannot be created: No such file or directory\n");
}

TEST_F(CliProcessTest, AMissingRecordingExitsTwo) {
  const Result r = RunCli({"--replay", images_.Path("none.jsonl").string(), "detect"});
  EXPECT_EQ(r.status, 2);
  // The system's reason, as --log gives it.
  EXPECT_NE(r.err.find("none.jsonl: cannot be read: No such file or directory"), std::string::npos)
      << r.err;
}

}  // namespace
