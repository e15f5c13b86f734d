// The command line's run, in process, against the simulated device on the
// virtual clock: the log or the JSON events on the output stream, the run log
// file, --quiet, and the restart command.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bootloader/Requests.h"
#include "cli/CliApp.h"
#include "cli/CliRun.h"
#include "cli/ForwardingPlatform.h"
#include "tests/bootloader/SimDevice.h"
#include "tests/support/CapturedStream.h"
#include "tests/support/ExpectedLog.h"
#include "tests/support/IdentityRecord.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/RecordingSleepInhibitor.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/VirtualClock.h"

namespace {

using json = nlohmann::json;

using expected_log::kSeparator;
// SHA-256 of "abc" (FIPS 180-2, appendix B.1).
const char kAbcSha256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Turns newline-terminated JSON text into one value per line. Empty text gives an empty vector. A
// last line without its newline fails the test and ends the loop, so the lines before it are still
// returned. A malformed line makes json::parse throw, which also fails the test.
std::vector<json> ParseLines(const std::string& text) {
  std::vector<json> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    EXPECT_NE(end, std::string::npos) << "unterminated line in " << text;
    if (end == std::string::npos) break;
    out.push_back(json::parse(text.substr(at, end - at)));
    at = end + 1;
  }
  return out;
}

// Drops the newlines and, unlike ParseLines, silently leaves out an unterminated tail: "a\nb"
// gives just "a".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// GoogleTest builds a new fixture for each test, so the device, image folder and streams start
// fresh. Within one test they are shared by every Run call.
class CliJobTest : public ::testing::Test {
 protected:
  // Runs the command line in process and returns its exit status. A null jobClock means the test
  // supplies no separate clock for the job's waits.
  int Run(const CliOptions& options, Clock* jobClock = nullptr) {
    CliContext context;
    context.out = out.get();
    context.err = err.get();
    context.version = "9.8.7";
    context.jobClock = jobClock;
    return RunCli(options, context);
  }
  // Builds the options by hand, without parsing arguments. The job is held as a pointer to what
  // JobOf returns, not as a copy. The file stays empty for jobs that take no image.
  static CliOptions Options(JobKind kind, std::string file = {}) {
    CliOptions o;
    o.action = CliOptions::Action::kRunJob;
    o.command = CliCommand::kJob;
    o.job = &JobOf(kind);
    o.file = std::move(file);
    return o;
  }
  std::string LogPath() const { return images.Path("runs.log").string(); }
  // Binary mode keeps the newlines exactly as written. A log that does not exist reads as an empty
  // string, so a test then fails on its record count rather than here.
  std::string ReadLog() const {
    std::ifstream in(LogPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  SimDevice device;
  ImageFolder images;
  CapturedStream out;
  CapturedStream err;
};

TEST_F(CliJobTest, JsonEventsOfAnUpdateParseAndTellTheWholeRun) {
  device.SetErase(Processor::kDsp, 2500);  // two failed polls, then done
  CliOptions o = Options(JobKind::kUpdateDsp, images.Write("abc.bin", {'a', 'b', 'c'}));
  o.json = true;
  ASSERT_EQ(Run(o), 0) << out.Text() << err.Text();
  EXPECT_EQ(err.Text(), "");
  const std::vector<json> events = ParseLines(out.Text());
  // Fatal, because front() and back() below are undefined on an empty vector.
  ASSERT_GE(events.size(), 4u);
  for (const json& e : events) EXPECT_EQ(e.at("schema"), 1) << e;

  const json& start = events.front();
  EXPECT_EQ(start.at("event"), "start");
  EXPECT_EQ(start.at("program"), "vela-manager-cli");
  EXPECT_EQ(start.at("version"), "9.8.7");
  EXPECT_EQ(start.at("command"), "update-dsp");
  // The options name no device, yet the key has to be present with null as its value: at() throws
  // on a missing key.
  EXPECT_TRUE(start.at("device").at("path").is_null());
  EXPECT_EQ(start.at("image").at("size"), 3);
  EXPECT_EQ(start.at("image").at("sha256"), kAbcSha256);
  EXPECT_EQ(start.at("image").at("path"), images.Path("abc.bin").string());

  std::vector<std::string> steps;
  std::vector<std::string> logs;
  std::vector<std::string> phases;
  // Starts below zero so that a first event at 0 percent passes the strictly-greater check.
  int lastPercent = -1;
  std::string lastPhase;
  for (const json& e : events) {
    const std::string type = e.at("event");
    if (type == "step") {
      // A step's text is its name followed directly by its outcome. The erase wait has one extra
      // dot between them for each failed poll, two here because of the 2500 ms erase.
      EXPECT_EQ(e.at("text"), e.at("step").get<std::string>() +
                                  (e.at("step") == "Waiting erase completion..." ? ".." : "") +
                                  e.at("outcome").get<std::string>());
      EXPECT_TRUE(e.at("ok"));
      steps.push_back(e.at("step"));
    } else if (type == "log") {
      logs.push_back(e.at("text"));
    } else if (type == "progress") {
      const std::string phase = e.at("phase");
      // Percentages start over with each phase. A phase that came back after another would be
      // listed twice, so the final comparison of phases also proves that erase and write do not
      // interleave.
      if (phase != lastPhase) {
        phases.push_back(phase);
        lastPhase = phase;
        lastPercent = -1;
      }
      // At most one event per whole percent of each phase.
      EXPECT_GT(e.at("percent").get<int>(), lastPercent) << e;
      lastPercent = e.at("percent");
      // Integer division rounds down: 1 of 15 is reported as 6 percent.
      EXPECT_EQ(e.at("percent"), e.at("done").get<int>() * 100 / e.at("total").get<int>());
      if (phase == "write") {
        // The 3-byte image still takes one whole block, so the totals are 1 block and 512 bytes,
        // not the file's size.
        EXPECT_EQ(e.at("total"), 1);
        EXPECT_EQ(e.at("total_bytes"), 512);
        EXPECT_EQ(e.at("bytes"), e.at("done").get<int>() * 512);
      } else {
        EXPECT_EQ(e.at("total"), 15);
        EXPECT_TRUE(e.at("bytes").is_null());
      }
    }
  }
  EXPECT_EQ(logs, (std::vector<std::string>{kSeparator, "DSP Firmware update:"}));
  EXPECT_EQ(steps, expected_log::UpdateStepNames());
  EXPECT_EQ(phases, (std::vector<std::string>{"erase", "write"}));

  const json& end = events.back();
  EXPECT_EQ(end.at("event"), "end");
  EXPECT_EQ(end.at("outcome"), "succeeded");
  EXPECT_EQ(end.at("exit_status"), 0);
  // Three erase polls of 1000 ms on the virtual clock, plus the transfers.
  EXPECT_GE(end.at("duration_ms").get<int>(), 3000);
  // The erase takes 2500 ms, so the polls at 1000 and 2000 ms come too early and the one at 3000
  // ms finds it done. The 200 ms above that leave room for the transfers, but not for a fourth
  // poll.
  EXPECT_LT(end.at("duration_ms").get<int>(), 3200);
}

TEST_F(CliJobTest, JsonProgressEventsCarryRateAndTimeLeftOnceTimePassed) {
  // Without a latency the virtual clock would hardly move during the writes, and there would be no
  // elapsed time to work out a rate from.
  device.sim.SetRequestLatencyMs(1);
  // 204800 bytes, which makes exactly 400 blocks of 512.
  CliOptions o = Options(JobKind::kUpdateUi, images.Write("big.bin", PatternBytes(512 * 400)));
  o.json = true;
  ASSERT_EQ(Run(o), 0) << out.Text();
  int writeEvents = 0;
  for (const json& e : ParseLines(out.Text())) {
    if (e.at("event") != "progress" || e.at("phase") != "write") continue;
    ++writeEvents;
    // Whole bytes a second, and seconds to the millisecond: no floating-point
    // noise in the text (13.012999999999998).
    if (!e.at("bytes_per_second").is_null()) {
      EXPECT_TRUE(e.at("bytes_per_second").is_number_integer()) << e;
    }
    if (!e.at("seconds_left").is_null()) {
      const std::string shown = e.at("seconds_left").dump();
      const std::size_t point = shown.find('.');
      // Counts the digits after the point: "13.013" has 6 characters with the point at index 2,
      // which leaves 3. A number without a point passes as it is.
      EXPECT_TRUE(point == std::string::npos || shown.size() - point - 1 <= 3) << shown;
    }
    // The position runs up to one block behind the blocks written; from the
    // 40th block on that is within 2.5 %.
    if (e.at("done") < 40) continue;
    // Two requests of 1 ms per block: 256 bytes per ms.
    EXPECT_NEAR(e.at("bytes_per_second").get<double>(), 256000.0, 25600.0) << e;
    // From the 40th block on, neither the rate nor the time left may be null, since converting
    // null to a double throws and fails the test.
    const double left = e.at("seconds_left");
    const int blocksLeft = 400 - e.at("done").get<int>();
    // At block 40 there are 360 blocks left at 2 ms each, so about 0.72 s, give or take 0.08 s.
    EXPECT_NEAR(left, blocksLeft * 0.002, 0.08) << e;
  }
  EXPECT_EQ(writeEvents, 100);  // 400 blocks: one event per whole percent
}

TEST_F(CliJobTest, JsonFailedStepAndEnd) {
  // The fault has to be in place before the run. It refuses the connect request at submission, so
  // the job fails in its first device step.
  device.sim.InjectFault(
      {SimFault::kRefuseAtSubmit, std::nullopt, SimRequestKind::kControl, reqConnect, 1});
  CliOptions o = Options(JobKind::kUpdateUi, images.Write("a.bin", PatternBytes(100)));
  o.json = true;
  EXPECT_EQ(Run(o), 1);
  const std::vector<json> events = ParseLines(out.Text());
  ASSERT_GE(events.size(), 2u);
  // The failed step has to be the last thing reported before the end event. The size check above
  // keeps this index from wrapping round.
  const json& failed = events[events.size() - 2];
  EXPECT_EQ(failed.at("event"), "step");
  EXPECT_EQ(failed.at("step"), "Trying to establish connection...");
  EXPECT_EQ(failed.at("outcome"), "Error!");
  EXPECT_FALSE(failed.at("ok"));
  EXPECT_EQ(events.back().at("outcome"), "failed");
  EXPECT_EQ(events.back().at("exit_status"), 1);
  // A job that ran and failed has hints, not a reason: the reason is for a run
  // that ended before or beside its job (no device, a replay that differed).
  EXPECT_TRUE(events.back().at("reason").is_null()) << events.back().dump();
  EXPECT_FALSE(events.back().at("hints").empty()) << events.back().dump();
  for (const json& hint : events.back().at("hints")) {
    // Hints go to the error stream too, even with JSON output, each on its own line behind the
    // program's name.
    EXPECT_NE(err.Text().find("vela-manager-cli: " + hint.get<std::string>() + "\n"),
              std::string::npos)
        << err.Text();
  }
}

// The device layer throws as the job opens the device: the open step was under way.
class ThrowOnOpen final : public ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  // Throws instead of returning a failed OpenResult, so the run has to cope with an exception
  // rather than with an ordinary open error. This is the class's one override.
  OpenResult OpenPath(const std::string&) override { throw std::runtime_error("mid-step"); }
};

// A job that throws in the middle of a step: the unfinished step is a failed
// step before the end, in the events and in the run's record, and the run fails.
TEST_F(CliJobTest, AJobThatThrowsMidStepEndsWithItsOpenStepAsFailed) {
  ThrowOnOpen thrower(device.sim);
  // Declared after the platform it installs, so it is destroyed first and the active platform
  // never refers to a dead object.
  ScopedActivePlatform usePlatform(thrower);
  CliOptions o = Options(JobKind::kRestart);
  o.json = true;
  o.logFile = LogPath();
  EXPECT_EQ(Run(o), 1);
  const std::vector<json> events = ParseLines(out.Text());
  ASSERT_GE(events.size(), 3u) << out.Text();
  const json& open = events[events.size() - 2];
  EXPECT_EQ(open.at("event"), "step") << out.Text();
  EXPECT_EQ(open.at("step"), "Trying to establish connection...");
  EXPECT_FALSE(open.at("ok"));
  EXPECT_EQ(events.back().at("event"), "end");
  EXPECT_EQ(events.back().at("outcome"), "failed");
  EXPECT_EQ(events.back().at("exit_status"), 1);

  const std::vector<json> records = ParseLines(ReadLog());
  // The throw must not cost the log its end record: the start and end lines are both there.
  ASSERT_EQ(records.size(), 2u) << ReadLog();
  // The logged line is the bare step name. The step never reached an outcome, so none is appended.
  EXPECT_EQ(records[1].at("log").back().at("text"), "Trying to establish connection...");
  EXPECT_EQ(records[1].at("outcome"), "failed");
}

// The device layer throws as the first block goes out: the write step was open.
class ThrowOnBulk final : public ForwardingPlatform {
 public:
  using ForwardingPlatform::ForwardingPlatform;
  SubmitResult Submit(DeviceHandle handle, CompletionToken completion,
                      const TransferRequest& request) override {
    // Control requests still pass through, so connecting and erasing work as usual and the
    // exception comes with the first block of data.
    if (std::holds_alternative<BulkOutRequest>(request)) throw std::runtime_error("mid-write");
    return ForwardingPlatform::Submit(handle, completion, request);
  }
};

TEST_F(CliJobTest, AnUpdateThatThrowsMidWriteEndsWithItsWriteStepAsFailed) {
  ThrowOnBulk thrower(device.sim);
  ScopedActivePlatform usePlatform(thrower);
  // 2000 bytes need four blocks, so the write is cut off at its first block with more still to
  // send.
  CliOptions o = Options(JobKind::kUpdateDsp, images.Write("a.bin", PatternBytes(2000)));
  o.json = true;
  EXPECT_EQ(Run(o), 1);
  const std::vector<json> events = ParseLines(out.Text());
  ASSERT_GE(events.size(), 3u) << out.Text();
  const json& write = events[events.size() - 2];
  EXPECT_EQ(write.at("event"), "step") << out.Text();
  EXPECT_EQ(write.at("step"), "Write firmware...");
  EXPECT_FALSE(write.at("ok"));
  EXPECT_EQ(events.back().at("event"), "end");
  EXPECT_EQ(events.back().at("outcome"), "failed");
}

TEST_F(CliJobTest, JsonCarriesTheLogAsTheWindowShowsItWithDeviceBytesEscaped) {
  IdentityRecord record;
  // Neither byte is valid UTF-8 here: 0xFF never is, and 0xC3 opens a two-byte sequence that the
  // serial number does not finish. The JSON library throws by default when it has to write such a
  // string.
  record.serialNumber = {'\xFF', 'A', '\xC3'};
  device.Firmware().SetDetails(record.Bytes());
  CliOptions o = Options(JobKind::kDetect);
  o.json = true;
  ASSERT_EQ(Run(o), 0);
  std::vector<std::string> texts;
  for (const json& e : ParseLines(out.Text())) {
    if (e.at("event") == "log") texts.push_back(e.at("text"));
  }
  // The escapes are part of the log text itself: after parsing, the string holds a backslash, an x
  // and two lower-case hex digits for each bad byte, while the A is left alone.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Dev SN:\t\\xffA\\xc3"), texts.end())
      << out.Text();
}

// What surrounds the command line's update is what every front end's runner
// surrounds it with: a suspend held off while it writes, the job's waits on
// the clock it is given (a replay's), the run's record.
TEST_F(CliJobTest, AnUpdateRunsAsEveryFrontEndRunsIt) {
  RecordingSleepInhibitor inhibitor;
  ScopedSleepInhibitor install(inhibitor);
  device.clock.CountSleepsOf(1000);  // the wait before each erase poll
  // Separate from the device's clock, so the test can tell which of the two the job waited on.
  VirtualClock jobClock;
  CliOptions o = Options(JobKind::kUpdateDsp, images.Write("abc.bin", {'a', 'b', 'c'}));
  o.logFile = LogPath();
  o.quiet = true;
  ASSERT_EQ(Run(o, &jobClock), 0) << out.Text() << err.Text();
  EXPECT_EQ(inhibitor.Acquired(), 1);
  // Acquired once and no longer held: the hold on suspend has to end with the run.
  EXPECT_EQ(inhibitor.Held(), 0);
  EXPECT_TRUE(inhibitor.ReleasedOnTheAcquiringThread());
  EXPECT_EQ(device.clock.CountedSleeps(), 0u) << "the job waited on the program's clock";
  // Together with the zero count above, this shows that the erase wait moved to the job's clock
  // and was not simply skipped.
  EXPECT_GE(jobClock.SleptMs(), 1000u);
  const std::vector<json> records = ParseLines(ReadLog());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("record"), "start");
  EXPECT_EQ(records[1].at("outcome"), "succeeded");
}

TEST_F(CliJobTest, RunLogAppendsOneStartAndOneEndLinePerRun) {
  const std::string image = images.Write("abc.bin", {'a', 'b', 'c'});
  CliOptions detect = Options(JobKind::kDetect);
  detect.logFile = LogPath();
  ASSERT_EQ(Run(detect), 0);
  // Copied before the second run, which writes to the same stream.
  const std::string detectOutput = out.Text();
  CliOptions update = Options(JobKind::kUpdateUi, image);
  update.logFile = LogPath();
  update.quiet = true;
  ASSERT_EQ(Run(update), 0);

  const std::vector<json> records = ParseLines(ReadLog());
  ASSERT_EQ(records.size(), 4u) << ReadLog();
  EXPECT_EQ(records[0].at("record"), "start");
  EXPECT_EQ(records[1].at("record"), "end");
  EXPECT_EQ(records[2].at("record"), "start");
  EXPECT_EQ(records[3].at("record"), "end");
  // The run value ties an end line to its start line and has to differ between runs that share a
  // file.
  EXPECT_EQ(records[0].at("run"), records[1].at("run"));
  EXPECT_NE(records[0].at("run"), records[2].at("run"));
  EXPECT_EQ(records[0].at("command"), "detect");
  EXPECT_TRUE(records[0].at("image").is_null());
  EXPECT_EQ(records[2].at("command"), "update-ui");
  EXPECT_EQ(records[2].at("image").at("sha256"), kAbcSha256);
  EXPECT_EQ(records[2].at("image").at("size"), 3);
  for (const json& r : records) {
    EXPECT_EQ(r.at("schema"), 1);
    EXPECT_EQ(r.at("program"), "vela-manager-cli");
    EXPECT_EQ(r.at("version"), "9.8.7");
    EXPECT_EQ(r.at("time").get<std::string>().size(), 24u) << r;  // 2027-01-15T08:00:00.000Z
  }

  // The end line holds each log line as the console showed it, with its time.
  std::vector<std::string> logged;
  for (const json& line : records[1].at("log")) {
    logged.push_back(line.at("text"));
    // Compares the date alone, because the time of day moves on as the job runs.
    EXPECT_EQ(line.at("time").get<std::string>().substr(0, 11), "2027-01-15T");
  }
  EXPECT_EQ(logged, SplitLines(detectOutput));
  EXPECT_EQ(records[1].at("outcome"), "succeeded");
  EXPECT_EQ(records[1].at("exit_status"), 0);
  // This run was quiet, yet its record still holds the log through to the last step.
  const json& updateLog = records[3].at("log");
  EXPECT_EQ(updateLog.back().at("text"), "Restart to normal mode...Done.");
  EXPECT_EQ(records[3].at("outcome"), "succeeded");
}

TEST_F(CliJobTest, RunLogRecordsAFailureWithItsExitStatus) {
  CliOptions o = Options(JobKind::kUpdateDsp, images.Path("missing.bin").string());
  o.logFile = LogPath();
  EXPECT_EQ(Run(o), 1);
  const std::vector<json> records = ParseLines(ReadLog());
  ASSERT_EQ(records.size(), 2u);
  // The start record is written even though the image cannot be read. What could not be measured
  // is null, not zero or an empty string.
  EXPECT_TRUE(records[0].at("image").at("size").is_null());
  EXPECT_TRUE(records[0].at("image").at("sha256").is_null());
  EXPECT_EQ(records[1].at("log").back().at("text"), "Check file selection...Error Open!");
  EXPECT_EQ(records[1].at("outcome"), "failed");
  EXPECT_EQ(records[1].at("exit_status"), 1);
}

TEST_F(CliJobTest, UnwritableRunLogRefusesTheRunBeforeTheDevice) {
  CliOptions o = Options(JobKind::kRestart);
  o.logFile = images.Path("no-such-folder/runs.log").string();
  // Status 2 marks a run refused before its job began, as opposed to 1 for a job that failed.
  EXPECT_EQ(Run(o), 2);
  // rfind from position 0 is a starts-with test. The reason after the colon is left open.
  EXPECT_EQ(err.Text().rfind("vela-manager-cli: cannot write the log '" + o.logFile + "': ", 0), 0u)
      << err.Text();
  // The first newline is also the last character, so the message is a single line. An empty text
  // would pass this comparison, as both sides wrap to npos, but it fails the check above.
  EXPECT_EQ(err.Text().find('\n'), err.Text().size() - 1);
  EXPECT_EQ(out.Text(), "");
  EXPECT_TRUE(device.sim.Transcript().empty());
}

TEST_F(CliJobTest, QuietLeavesOutEveryProgressOutput) {
  const std::string image = images.Write("a.bin", PatternBytes(5000));
  CliOptions plain = Options(JobKind::kUpdateDsp, image);
  plain.quiet = true;
  ASSERT_EQ(Run(plain), 0);
  EXPECT_EQ(err.Text(), "");
  // The outcome directly follows the step's name, with no progress text in between.
  EXPECT_NE(out.Text().find("Write firmware...Done.\n"), std::string::npos);

  // A stream of its own, since the plain text already in the fixture's stream would not parse as
  // JSON.
  CapturedStream jsonOut;
  // This variable hides the json type alias for the rest of the test, which is why the loop below
  // uses auto.
  CliOptions json = plain;
  json.json = true;
  CliContext context;
  context.out = jsonOut.get();
  context.err = err.get();
  ASSERT_EQ(RunCli(json, context), 0);
  int progress = 0;
  int steps = 0;
  for (const auto& e : ParseLines(jsonOut.Text())) {
    progress += e.at("event") == "progress";
    steps += e.at("event") == "step";
  }
  EXPECT_EQ(progress, 0);
  EXPECT_EQ(steps, 6);
}

TEST_F(CliJobTest, RestartConnectsThenRestarts) {
  ASSERT_EQ(Run(Options(JobKind::kRestart)), 0);
  EXPECT_EQ(out.Text(), expected_log::ConsoleText(expected_log::RestartLog()));
  std::vector<std::string> expected = OpenSequence();
  const std::vector<std::string> requests = device.Requests();
  // Fatal, because the iterator range and the indices below need all of these requests to exist.
  ASSERT_EQ(requests.size(), expected.size() + 2) << ::testing::PrintToString(requests);
  // The 5 here and the indices 5 and 6 below rely on OpenSequence having five entries. They have
  // to change together with it.
  EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + 5), expected);
  // Matches just the start of the restart request's neighbour, leaving the value after "v="
  // unchecked.
  EXPECT_EQ(requests[5].rfind("out 50 v=", 0), 0u) << requests[5];
  EXPECT_EQ(requests[6], "out 51");
  EXPECT_EQ(device.sim.OpenHandleCount(), 0);
}

struct RestartFailure {
  const char* name;
  std::uint8_t refused;
  // What the console shows after the separator line.
  const char* output;
  std::size_t requests;  // after the open sequence
};

// Joins the fixture with GoogleTest's parameter interface, so the test body can use both Run and
// GetParam.
class CliRestartFailureTest : public CliJobTest,
                              public ::testing::WithParamInterface<RestartFailure> {};

TEST_P(CliRestartFailureTest, EndsWithErrorAndExitOne) {
  device.sim.InjectFault(
      {SimFault::kRefuseAtSubmit, std::nullopt, SimRequestKind::kControl, GetParam().refused, 1});
  EXPECT_EQ(Run(Options(JobKind::kRestart)), 1);
  EXPECT_EQ(out.Text(), kSeparator + "\n" + GetParam().output);
  // A refused request counts as well. With connect refused, the two are the connect and the
  // restart that still follows; with restart refused, they are the accepted connect and the
  // refused restart.
  EXPECT_EQ(device.Requests().size(), OpenSequence().size() + GetParam().requests);
  EXPECT_EQ(device.sim.OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CliRestartFailureTest,
    ::testing::Values(
        // A refused connect still closes the device the way an update does: restart.
        RestartFailure{"Connect", reqConnect, "Trying to establish connection...Error!\n", 2},
        RestartFailure{"Restart", reqRestart,
                       "Trying to establish connection...Done.\nRestart to normal mode...Error!\n",
                       2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliJobTest, NoDeviceIsNotFound) {
  // A second platform with no device added, on the same virtual clock. It takes the place of the
  // fixture's simulated device until the end of the test.
  SimPlatform empty(device.clock);
  ScopedActivePlatform use(empty);
  EXPECT_EQ(Run(Options(JobKind::kRestart)), 1);
  // The missing device shows up as a failed connection step, and no restart step follows it.
  EXPECT_EQ(out.Text(), kSeparator + "\nTrying to establish connection...Error!\n");
}

}  // namespace
