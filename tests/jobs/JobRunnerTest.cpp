// The one runner every front end runs a job with: what surrounds the job is
// the same whoever calls it (the suspend hold, the job clock, the run record,
// the image loaded once, the abort flag of the context).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "jobs/JobRunner.h"
#include "jobs/JobTable.h"
#include "jobs/LogTexts.h"
#include "tests/bootloader/SimDevice.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/RecordingSleepInhibitor.h"
#include "tests/support/RecordingWindow.h"

namespace {

// Keeps what the runner hands a record, in order.
class NotingRecorder final : public RunRecorder {
 public:
  struct Record final : RunRecord {
    explicit Record(NotingRecorder& owner) : owner(owner) {}
    void Log(const std::string& piece) override { owner.events.push_back("log " + piece); }
    void Step(const StepEvent& event) override {
      owner.events.push_back(
          std::string(event.phase == StepEvent::Phase::kBegun ? "begin " : "end ") + event.name +
          event.outcome);
    }
    AppendResult End(const JobResult& result, int exitStatus) override {
      owner.events.push_back("end " + std::to_string(static_cast<int>(result.outcome)) + " " +
                             std::to_string(exitStatus));
      return owner.endWritten;
    }
    NotingRecorder& owner;
  };

  Begun Start(const RunStart& start) override {
    events.push_back(std::string("start ") + start.job.command);
    startedWith = start.request.chosen;
    Begun begun;
    begun.written = startWritten;
    if (startWritten.ok) begun.record = std::make_unique<Record>(*this);
    return begun;
  }

  std::vector<std::string> events;
  std::shared_ptr<const ImageChoice> startedWith;
  AppendResult startWritten{true, {}};
  AppendResult endWritten{true, {}};
};

class JobRunnerTest : public ::testing::Test {
 protected:
  RunContext Context(RunSetup setup = {}) {
    RunContext context(window, abort);
    context.setup = std::move(setup);
    return context;
  }
  JobRequest Request() {
    JobRequest request;
    request.fileName = image;
    return request;
  }

  SimDevice device;
  ImageFolder images;
  std::string image = images.Write("fw.bin", PatternBytes(1500));
  RecordingWindow window;
  std::atomic<std::uint8_t> abort{0};
};

// A suspend halfway through an update leaves a processor partly written: every
// update is held awake for its whole length, on the thread that runs it, and
// no other job is.
TEST_F(JobRunnerTest, EveryUpdateAndOnlyAnUpdateHoldsOffASuspendWhileItRuns) {
  for (const JobEntry& job : AllJobs()) {
    SCOPED_TRACE(job.command);
    RecordingSleepInhibitor inhibitor;
    ScopedSleepInhibitor install(inhibitor);
    int heldDuringJob = -1;
    RunContext context = Context();
    context.standIn = [&](JobContext&, const JobRequest&) {
      heldDuringJob = inhibitor.Held();
      return JobResult(JobOutcome::kSucceeded);
    };
    const RunEnd end = RunJob(job, Request(), context);
    EXPECT_TRUE(end.ran);
    EXPECT_EQ(heldDuringJob, job.NeedsImage() ? 1 : 0);
    EXPECT_EQ(inhibitor.Held(), 0) << "let go when the job ended";
    if (job.NeedsImage()) {
      EXPECT_TRUE(inhibitor.ReleasedOnTheAcquiringThread());
    }
  }
}

TEST_F(JobRunnerTest, TheRecordStartsWithTheLoadedImageAndEndsWithTheExitStatus) {
  NotingRecorder recorder;
  RunContext context = Context(
      {.jobClock = nullptr, .recorder = &recorder, .recordRequired = true, .recordProblem = {}});
  std::shared_ptr<const ImageChoice> startedWith;
  context.started = [&](const RunStart& start) {
    recorder.events.push_back("started");
    startedWith = start.request.chosen;
  };
  context.exitStatus = [](const JobResult& r) {
    return r.outcome == JobOutcome::kSucceeded ? 0 : 7;
  };
  // The file changes after the start: the job writes what the record states.
  std::shared_ptr<const ImageChoice> handed;
  context.standIn = [&](JobContext& job, const JobRequest& request) {
    handed = request.chosen;
    job.window.AppendLog("Write firmware...");
    job.window.AppendLog("Error!\r\n");
    return JobResult(JobOutcome::kFailed);
  };
  const RunEnd end = RunJob(JobOf(JobKind::kUpdateDsp), Request(), context);
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"start update-dsp", "started", "log Write firmware...",
                                      "log Error!\r\n", "end 2 7"}));
  ASSERT_NE(recorder.startedWith, nullptr);
  EXPECT_TRUE(recorder.startedWith->loaded);
  EXPECT_EQ(recorder.startedWith, startedWith);
  EXPECT_EQ(handed, recorder.startedWith) << "loaded once: the job is handed the same bytes";
  EXPECT_EQ(end.exitStatus, 7);
  EXPECT_EQ(window.Log(), "Write firmware...Error!\r\n") << "the window gets every call too";
}

TEST_F(JobRunnerTest, ARequiredRecordThatCannotStartKeepsTheJobFromTheDevice) {
  for (const bool required : {true, false}) {
    SCOPED_TRACE(required);
    NotingRecorder recorder;
    recorder.startWritten = {false, "No space left on device"};
    std::vector<std::string> problems;
    RunContext context =
        Context({.jobClock = nullptr,
                 .recorder = &recorder,
                 .recordRequired = required,
                 .recordProblem = [&](const AppendResult& r) { problems.push_back(r.reason); }});
    bool jobRan = false;
    context.standIn = [&](JobContext&, const JobRequest&) {
      jobRan = true;
      return JobResult(JobOutcome::kSucceeded);
    };
    const RunEnd end = RunJob(JobOf(JobKind::kRestart), {}, context);
    EXPECT_EQ(end.ran, !required);
    EXPECT_EQ(jobRan, !required);
    EXPECT_FALSE(end.recordStart.ok);
    EXPECT_EQ(problems, required ? std::vector<std::string>{}
                                 : std::vector<std::string>{"No space left on device"});
  }
}

// An unexpected fault in the middle of a job still ends its record, as failed,
// and goes on to the front end's guard.
TEST_F(JobRunnerTest, AJobThatThrowsStillEndsItsRecord) {
  NotingRecorder recorder;
  RunContext context = Context(
      {.jobClock = nullptr, .recorder = &recorder, .recordRequired = false, .recordProblem = {}});
  context.standIn = [](JobContext& job, const JobRequest&) -> JobResult {
    job.window.AppendLog("Looking for Vela bootloader...");
    throw std::runtime_error("mid-step");
  };
  EXPECT_THROW(RunJob(JobOf(JobKind::kDetect), {}, context), std::runtime_error);
  EXPECT_EQ(recorder.events.back(), "end 2 1");
}

// A replay without its recorded delays: the job's waits go to the clock it is
// given, the rest of the program keeps the active one.
TEST_F(JobRunnerTest, TheJobSleepsOnTheJobClockOnlyWhileItRuns) {
  VirtualClock jobClock;
  const std::uint64_t activeBefore = device.clock.SleptMs();
  RunContext context = Context(
      {.jobClock = &jobClock, .recorder = nullptr, .recordRequired = false, .recordProblem = {}});
  const RunEnd end = RunJob(JobOf(JobKind::kUpdateDsp), Request(), context);
  EXPECT_EQ(end.result.outcome, JobOutcome::kSucceeded) << window.Log();
  EXPECT_GE(jobClock.SleptMs(), 1000u) << "the erase poll's second";
  // The active clock carries only the simulated device's own latency.
  EXPECT_LT(device.clock.SleptMs() - activeBefore, 1000u);
  EXPECT_EQ(&ActiveClock(), &device.clock);
}

// The job sees the context's own abort flag (a station unit's), not the
// process's.
TEST_F(JobRunnerTest, AnAbortOfTheContextStopsTheJobAtItsNextSafePoint) {
  RunContext context = Context();
  window.onCall = [&](const RecordingWindow::Call& call) {
    if (call.kind == RecordingWindow::Call::kAppendLog && call.text == kLogWriteFirmware) {
      abort.store(1);
    }
  };
  const RunEnd end = RunJob(JobOf(JobKind::kUpdateDsp), Request(), context);
  EXPECT_EQ(end.result.outcome, JobOutcome::kAborted);
  const std::vector<std::string> lines = window.LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Write firmware...User abort."), lines.end())
      << window.Log();
}

// A record that names the unit as it was before the job (the window's
// journal): each update's request reaches its job with the identity of the
// device read and bound to it, so a device that comes first since is not the
// one written; a request naming a device is read there; no other job reads.
TEST_F(JobRunnerTest, AnUpdateThatNamesItsUnitIsBoundToTheDeviceItRead) {
  const std::string second = "\\\\?\\sim#vela#1";
  SimDeviceSpec spec;
  spec.path = second;
  device.sim.Firmware(device.sim.AddDevice(spec))
      .SetDetails(BootloaderFirmware::DetailsWithSerial("SECOND"));
  RunSetup setup;
  setup.readUnitBeforeUpdate = true;
  for (const JobEntry& job : AllJobs()) {
    for (const std::optional<std::string>& asked :
         {std::optional<std::string>(), std::optional(second)}) {
      SCOPED_TRACE(job.command + (asked ? " at " + *asked : ""));
      const std::size_t requestsBefore = device.sim.Transcript().size();
      std::optional<std::string> serial, path, onlyPath;
      std::size_t requestsBeforeJob = 0;
      RunContext context = Context(setup);
      context.standIn = [&](JobContext& on, const JobRequest& request) {
        requestsBeforeJob = device.sim.Transcript().size();
        if (request.identity) serial = request.identity->serialNumber;
        path = request.devicePath;
        onlyPath = on.bus.onlyPath;
        return JobResult(JobOutcome::kSucceeded);
      };
      JobRequest request = Request();
      request.devicePath = asked;
      RunJob(job, request, context);
      if (!job.NeedsImage()) {
        EXPECT_EQ(serial, std::nullopt);
        EXPECT_EQ(requestsBeforeJob, requestsBefore) << "a job that writes nothing read the unit";
        continue;
      }
      EXPECT_EQ(serial, asked ? "SECOND" : "A1B2C3");
      EXPECT_EQ(path, asked ? second : "\\\\?\\sim#vela#0");
      EXPECT_EQ(onlyPath, path);
    }
  }
  EXPECT_EQ(device.sim.OpenHandleCount(), 0) << "the read left a handle open";

  // An update whose file cannot be written still names the unit it was asked
  // for, so the unit's history shows the failed attempt.
  RunContext context = Context(setup);
  bool identified = false;
  context.standIn = [&](JobContext&, const JobRequest& request) {
    identified = request.identity.has_value();
    return JobResult(JobOutcome::kFailed);
  };
  JobRequest missing = Request();
  missing.fileName = images.Path("missing.bin").string();
  RunJob(JobOf(JobKind::kUpdateDsp), missing, context);
  EXPECT_TRUE(identified);
}

// The steps a job reports are the log's step lines: each begins with the
// line's first text and ends with the rest of it, the poll dots aside.
TEST_F(JobRunnerTest, TypedStepsMatchTheLogLineByLine) {
  device.SetErase(Processor::kDsp, 2500);
  RunContext context = Context();
  ASSERT_EQ(RunJob(JobOf(JobKind::kUpdateDsp), Request(), context).result.outcome,
            JobOutcome::kSucceeded);
  std::vector<std::string> fromSteps;
  std::vector<JobStep> order;
  for (const StepEvent& e : window.Steps()) {
    if (e.phase != StepEvent::Phase::kEnded) continue;
    fromSteps.push_back(e.name + e.outcome + (e.ok ? " ok" : ""));
    order.push_back(e.step);
  }
  EXPECT_EQ(fromSteps, (std::vector<std::string>{
                           "Check file selection...Done. ok",
                           "Trying to establish connection...Done. ok",
                           "Send erase command...Done. ok",
                           "Waiting erase completion...Done. ok",
                           "Write firmware...Done. ok",
                           "Restart to normal mode...Done. ok",
                       }));
  EXPECT_EQ(order, (std::vector<JobStep>{JobStep::kFileSelection, JobStep::kConnect,
                                         JobStep::kEraseRequest, JobStep::kEraseWait,
                                         JobStep::kWriteBlocks, JobStep::kRestart}));
  EXPECT_NE(window.Log().find("Waiting erase completion.....Done.\r\n"), std::string::npos);
}

}  // namespace
