// The JSON "step" events and the run record are made from the steps the job
// reports (jobs/JobSteps.h), not read back from the log text: for a step that
// fails, an abort, and a job that ends in the middle of a step, the events
// say what the job's own step events said.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bootloader/Requests.h"
#include "cli/JsonEvents.h"
#include "jobs/CommandMailbox.h"
#include "jobs/ForwardingWindow.h"
#include "jobs/JobRunner.h"
#include "jobs/LogTexts.h"
#include "jobs/StepLog.h"
#include "runlog/RunLog.h"
#include "tests/bootloader/SimDevice.h"
#include "tests/support/CapturedStream.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/RecordingWindow.h"

namespace {

using json = nlohmann::json;

// Every call goes to the JSON window and to a recording of the typed steps.
class Both final : public ForwardingWindow {
 public:
  Both(JobWindow& events, RecordingWindow& steps) : ForwardingWindow(events), steps_(steps) {}
  void Step(const StepEvent& event) override {
    steps_.Step(event);
    ForwardingWindow::Step(event);
  }
  void SetProgressPosition(int pos) override {
    ForwardingWindow::SetProgressPosition(pos);
    if (onPosition) onPosition(pos);
  }
  std::function<void(int)> onPosition;

 private:
  RecordingWindow& steps_;
};

enum class Ending { kFailedStep, kAbort, kThrowMidStep };

struct StepsCase {
  const char* name;
  Ending ending;
};

void PrintTo(const StepsCase& c, std::ostream* os) {
  *os << c.name;
}

class JsonSteps : public ::testing::TestWithParam<StepsCase> {};

TEST_P(JsonSteps, EachStepEventIsTheJobsOwnStep) {
  SimDevice device;
  ImageFolder images;
  CapturedStream out;
  const std::string log = images.Path("runs.log").string();
  RunLogRecorder recorder(log, "vela-manager-cli", "1");
  JsonEventWindow::Options o;
  o.out = out.get();
  o.progress = false;
  o.nowMs = [] { return std::uint64_t{0}; };
  JsonEventWindow events(o);
  RecordingWindow steps;
  Both window(events, steps);
  RunContext context(window, AbortRequested);
  context.setup.recorder = &recorder;
  context.setup.recordRequired = true;
  JobRequest request;
  request.fileName = images.Write("fw.bin", PatternBytes(3000));
  JobResult result;
  switch (GetParam().ending) {
    case Ending::kFailedStep:
      device.sim.InjectFault(
          {SimFault::kRefuseAtSubmit, std::nullopt, SimRequestKind::kControl, reqEraseDsp, 1});
      result = RunJob(JobOf(JobKind::kUpdateDsp), request, context).result;
      break;
    case Ending::kAbort: {
      // Aborted while the blocks are written, as a press between two blocks is.
      window.onPosition = [&](int pos) {
        if (pos == 3 && steps.Steps().back().step == JobStep::kWriteBlocks) AbortRequested.store(1);
      };
      result = RunJob(JobOf(JobKind::kUpdateDsp), request, context).result;
      break;
    }
    case Ending::kThrowMidStep:
      context.standIn = [](JobContext& job, const JobRequest&) -> JobResult {
        StepLog(job.window).Begin(JobStep::kFindDevice, "Looking for Vela bootloader...");
        throw std::runtime_error("mid-step");
      };
      EXPECT_THROW(RunJob(JobOf(JobKind::kDetect), request, context), std::runtime_error);
      result = JobResult(JobOutcome::kFailed);
      break;
  }
  EXPECT_NE(result.outcome, JobOutcome::kSucceeded);
  events.End(result.outcome, 1, 0);
  AbortRequested.store(0);

  // The typed steps as the JSON events would state them; a step begun and not
  // ended is the unfinished step, with no outcome.
  std::vector<json> expected;
  const std::vector<StepEvent> typed = steps.Steps();
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const StepEvent& e = typed[i];
    const bool last = i + 1 == typed.size();
    if (e.phase == StepEvent::Phase::kEnded) {
      expected.push_back({{"step", e.name}, {"outcome", e.outcome}, {"ok", e.ok}});
    } else if (last) {
      expected.push_back({{"step", e.name}, {"outcome", ""}, {"ok", false}});
    }
  }
  ASSERT_FALSE(expected.empty());
  std::vector<json> stated;
  std::string lastStepText;
  for (std::size_t at = 0, end; (end = out.Text().find('\n', at)) != std::string::npos;
       at = end + 1) {
    const json event = json::parse(out.Text().substr(at, end - at));
    if (event.at("event") != "step") continue;
    stated.push_back(
        {{"step", event.at("step")}, {"outcome", event.at("outcome")}, {"ok", event.at("ok")}});
    lastStepText = event.at("text");
  }
  EXPECT_EQ(stated, expected);
  // The record ends on the same line the last step event tells.
  std::ifstream in(log);
  std::vector<json> records;
  for (std::string line; std::getline(in, line);) records.push_back(json::parse(line));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].at("log").back().at("text"), lastStepText);
  EXPECT_EQ(records[1].at("outcome"), GetParam().ending == Ending::kAbort ? "aborted" : "failed");
}

INSTANTIATE_TEST_SUITE_P(Endings, JsonSteps,
                         ::testing::Values(StepsCase{"FailedStep", Ending::kFailedStep},
                                           StepsCase{"Abort", Ending::kAbort},
                                           StepsCase{"ThrowMidStep", Ending::kThrowMidStep}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
