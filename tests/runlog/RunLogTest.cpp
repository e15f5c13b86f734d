// The window's run records: each job its worker runs with a run log recorder
// leaves its start and end lines, the same record the command line writes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "jobs/Worker.h"
#include "runlog/RunLog.h"
#include "tests/bootloader/SimDevice.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/VirtualClock.h"

namespace {

using json = nlohmann::json;

std::vector<json> Records(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<json> out;
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

// The window's jobs (stand-ins where given) as its worker runs them, each
// recorded in the log.
struct RecordedJobs {
  RecordedJobs(const std::string& log, WorkerJobs standIns = {})
      : recorder(log, "vela-manager", "1.2.3"), worker([&] {
          standIns.run.recorder = &recorder;
          return standIns;
        }()) {}
  JobOutcome Run(JobKind kind, JobWindow& window, const JobRequest& request = {}) {
    return worker.Do(JobOf(kind), window, request);
  }
  RunLogRecorder recorder;
  Worker worker;
};

TEST(WindowRunLog, EachJobWritesItsStartAndEndAndPassesEveryCallOn) {
  SimDevice device;
  ImageFolder folder;
  const std::string log = folder.Path("window.log").string();
  const std::string image = folder.Write("a.bin", {'a', 'b', 'c'});
  RecordedJobs jobs(log);
  RecordingWindow window(image);
  EXPECT_EQ(jobs.Run(JobKind::kDetect, window), JobOutcome::kSucceeded);
  const std::vector<std::string> detectLines = window.LogLines();
  EXPECT_EQ(jobs.Run(JobKind::kUpdateDsp, window, window.Request()), JobOutcome::kSucceeded);
  EXPECT_EQ(window.LogLines().back(), "Restart to normal mode...Done.");
  EXPECT_FALSE(window.ProgressCalls().empty());

  const std::vector<json> records = Records(log);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].at("record"), "start");
  EXPECT_EQ(records[0].at("program"), "vela-manager");
  EXPECT_EQ(records[0].at("version"), "1.2.3");
  EXPECT_EQ(records[0].at("command"), "detect");
  EXPECT_EQ(records[2].at("command"), "update-dsp");
  EXPECT_EQ(records[2].at("image").at("path"), image);
  EXPECT_EQ(records[2].at("image").at("sha256"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::vector<std::string> logged;
  for (const json& line : records[1].at("log")) logged.push_back(line.at("text"));
  // RecordingWindow::LogLines keeps an empty open line after the last line end.
  std::vector<std::string> shown = detectLines;
  if (!shown.empty() && shown.back().empty()) shown.pop_back();
  EXPECT_EQ(logged, shown);
  EXPECT_EQ(records[3].at("outcome"), "succeeded");
  EXPECT_EQ(records[3].at("exit_status"), 0);
}

TEST(WindowRunLog, TheJobWritesTheImageTheRecordStates) {
  ImageFolder folder;
  const std::string log = folder.Path("window.log").string();
  const std::string image = folder.Write("a.bin", {'a', 'b', 'c'});
  WorkerJobs seen;
  std::shared_ptr<const ImageChoice> handed;
  seen.updateDsp = WorkerJob::Run([&](JobWindow&, const JobRequest& request) {
    handed = request.chosen;
    return JobResult(JobOutcome::kSucceeded);
  });
  RecordedJobs jobs(log, seen);
  RecordingWindow window(image);
  EXPECT_EQ(jobs.Run(JobKind::kUpdateDsp, window, window.Request()), JobOutcome::kSucceeded);
  // The file was read once, for the record; the job is handed those bytes.
  ASSERT_NE(handed, nullptr);
  EXPECT_TRUE(handed->loaded);
  EXPECT_EQ(handed->fileName, image);
  const std::vector<json> records = Records(log);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("image").at("sha256"), handed->fileSha256);
}

// The journal's hook: each run's end handed over before the job returns, with
// no log file when none is named.
TEST(WindowRunLog, EachRunsEndGoesToTheHookBeforeTheJobReturns) {
  SimDevice device;
  ImageFolder folder;
  const std::string image = folder.Write("a.bin", {'a', 'b', 'c'});
  std::vector<json> ends;
  RunLogRecorder recorder("", "vela-manager", "1");
  std::vector<std::optional<DeviceDetails>> units;
  recorder.OnEnd([&](const RunLog& log, const std::optional<DeviceDetails>& unitBefore) {
    EXPECT_EQ(log.Path(), "");
    ends.push_back(json::parse(log.EndRecord().dump()));
    units.push_back(unitBefore);
  });
  WorkerJobs jobs;
  jobs.run.recorder = &recorder;
  jobs.run.readUnitBeforeUpdate = true;
  Worker worker(jobs);
  RecordingWindow window(image);
  EXPECT_EQ(worker.Do(JobOf(JobKind::kUpdateUi), window, window.Request()), JobOutcome::kSucceeded);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(worker.Do(JobOf(JobKind::kDetect), window), JobOutcome::kSucceeded);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].at("record"), "end");
  EXPECT_EQ(ends[0].at("command"), "update-ui");
  EXPECT_EQ(ends[0].at("outcome"), "succeeded");
  EXPECT_EQ(ends[0].at("image").at("path"), image);
  EXPECT_EQ(ends[0].at("log").back().at("text"), "Restart to normal mode...Done.");
  EXPECT_EQ(ends[0].at("run").get<std::string>().size(), 36u);
  EXPECT_NE(ends[0].at("run"), ends[1].at("run"));
  EXPECT_EQ(ends[1].at("command"), "detect");
  // The update's unit as read before its job; Detect writes nothing, so none is read for it.
  ASSERT_TRUE(units[0].has_value());
  EXPECT_EQ(units[0]->serialNumber, "A1B2C3");
  EXPECT_FALSE(units[1].has_value());
  // Nothing written beside the image: no log file was named.
  const auto entries = std::distance(std::filesystem::directory_iterator(folder.Path("")),
                                     std::filesystem::directory_iterator());
  EXPECT_EQ(entries, 1);
}

TEST(WindowRunLog, AnUpdateWithNothingSelectedIsRecordedAsFailed) {
  SimDevice device;
  ImageFolder folder;
  const std::string log = folder.Path("window.log").string();
  RecordedJobs jobs(log);
  RecordingWindow window;
  EXPECT_EQ(jobs.Run(JobKind::kUpdateUi, window, window.Request()), JobOutcome::kFailed);
  const std::vector<json> records = Records(log);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("image").at("path"), "");
  EXPECT_EQ(records[1].at("log").back().at("text"), "Check file selection...Nothing selected!");
  EXPECT_EQ(records[1].at("exit_status"), 1);
}

// A job that throws in the middle of a step (the worker's catch-all then ends
// the worker) still leaves its end record, with the unfinished step as a line
// of its own, and the exception goes on to the worker.
TEST(WindowRunLog, AJobThatThrowsMidStepIsRecordedAsFailedWithItsOpenStep) {
  ImageFolder folder;
  const std::string log = folder.Path("window.log").string();
  WorkerJobs thrower;
  thrower.detect = [](JobWindow& form) -> JobResult {
    form.AppendLog("Looking for Vela bootloader...");
    throw std::runtime_error("mid-step");
  };
  RecordedJobs jobs(log, thrower);
  RecordingWindow window;
  EXPECT_THROW(jobs.Run(JobKind::kDetect, window), std::runtime_error);
  const std::vector<json> records = Records(log);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].at("record"), "end");
  ASSERT_EQ(records[1].at("log").size(), 1u);
  EXPECT_EQ(records[1].at("log").back().at("text"), "Looking for Vela bootloader...");
  EXPECT_EQ(records[1].at("outcome"), "failed");
  EXPECT_EQ(records[1].at("exit_status"), 1);
}

// The times of a record are the calendar clock's to the millisecond, not its
// second with ".000" put after it.
TEST(RunLogTimes, RecordTimesCarryTheCalendarMilliseconds) {
  VirtualClock clock(/*realPauseUs=*/0, /*calendarStart=*/1'800'000'000);
  ScopedActiveClock active(clock);
  ImageFolder folder;
  const std::string path = folder.Path("times.log").string();
  clock.Advance(1234);
  RunLog log(path);
  ASSERT_TRUE(log.Start(RunFacts{"vela-manager-cli", "1", "detect", {}, {}, {}}).ok);
  clock.Advance(56);
  log.AddLog("Reading details...Done.\r\n");
  clock.Advance(7);
  ASSERT_TRUE(log.End(JobOutcome::kSucceeded, 0).ok);
  const std::vector<json> records = Records(path);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("time"), "2027-01-15T08:00:01.234Z");
  ASSERT_EQ(records[1].at("log").size(), 1u);
  EXPECT_EQ(records[1].at("log")[0].at("time"), "2027-01-15T08:00:01.290Z");
  EXPECT_EQ(records[1].at("time"), "2027-01-15T08:00:01.297Z");
  EXPECT_EQ(records[1].at("duration_ms"), 63);
}

}  // namespace
