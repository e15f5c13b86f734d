// The window's run records: each job wrapped by WithRunLog leaves its start and
// end lines, the same record the command line writes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "runlog/RunLog.h"
#include "tests/bootloader/SimDevice.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/RecordingWindow.h"

namespace {

using json = nlohmann::json;

std::vector<json> Records(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<json> out;
  for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
  return out;
}

TEST(WindowRunLog, EachJobWritesItsStartAndEndAndPassesEveryCallOn) {
  SimDevice device;
  ImageFolder folder;
  const std::string log = folder.Path("window.log").string();
  const std::string image = folder.Write("a.bin", {'a', 'b', 'c'});
  WorkerJobs jobs = WithRunLog(WorkerJobs{}, log, "vela-manager", "1.2.3");
  RecordingWindow window(image);
  EXPECT_EQ(jobs.detect(window), JobOutcome::kSucceeded);
  const std::vector<std::string> detectLines = window.LogLines();
  EXPECT_EQ(jobs.updateDsp(window, window.Request()), JobOutcome::kSucceeded);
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
  std::shared_ptr<ImageChoice> handed;
  seen.updateDsp = WorkerJob::Run([&](JobWindow&, const JobRequest& request) {
    handed = request.chosen;
    return JobResult(JobOutcome::kSucceeded);
  });
  WorkerJobs jobs = WithRunLog(seen, log, "vela-manager", "1");
  RecordingWindow window(image);
  EXPECT_EQ(jobs.updateDsp(window, window.Request()), JobOutcome::kSucceeded);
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
  WorkerJobs jobs = WindowJobs("", "vela-manager", "1", [&](const RunLog& log) {
    EXPECT_EQ(log.Path(), "");
    ends.push_back(json::parse(log.EndRecord().dump()));
  });
  RecordingWindow window(image);
  EXPECT_EQ(jobs.updateUi(window, window.Request()), JobOutcome::kSucceeded);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(jobs.detect(window), JobOutcome::kSucceeded);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].at("record"), "end");
  EXPECT_EQ(ends[0].at("command"), "update-ui");
  EXPECT_EQ(ends[0].at("outcome"), "succeeded");
  EXPECT_EQ(ends[0].at("image").at("path"), image);
  EXPECT_EQ(ends[0].at("log").back().at("text"), "Restart to normal mode...Done.");
  EXPECT_EQ(ends[0].at("run").get<std::string>().size(), 36u);
  EXPECT_NE(ends[0].at("run"), ends[1].at("run"));
  EXPECT_EQ(ends[1].at("command"), "detect");
  // Nothing written beside the image: no log file was named.
  const auto entries = std::distance(std::filesystem::directory_iterator(folder.Path("")),
                                     std::filesystem::directory_iterator());
  EXPECT_EQ(entries, 1);
}

TEST(WindowRunLog, AnUpdateWithNothingSelectedIsRecordedAsFailed) {
  SimDevice device;
  ImageFolder folder;
  const std::string log = folder.Path("window.log").string();
  WorkerJobs jobs = WithRunLog(WorkerJobs{}, log, "vela-manager", "1");
  RecordingWindow window;
  EXPECT_EQ(jobs.updateUi(window, window.Request()), JobOutcome::kFailed);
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
  WorkerJobs jobs = WithRunLog(thrower, log, "vela-manager", "1");
  RecordingWindow window;
  EXPECT_THROW(jobs.detect(window), std::runtime_error);
  const std::vector<json> records = Records(log);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].at("record"), "end");
  ASSERT_EQ(records[1].at("log").size(), 1u);
  EXPECT_EQ(records[1].at("log").back().at("text"), "Looking for Vela bootloader...");
  EXPECT_EQ(records[1].at("outcome"), "failed");
  EXPECT_EQ(records[1].at("exit_status"), 1);
}

}  // namespace
