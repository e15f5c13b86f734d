// The worker's dispatch loop: it takes a posted code within one poll, disables the
// job's button for the job's length, ignores codes while busy, acknowledges a stop
// by clearing the mailbox, and ends by itself when a job or the window throws.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "jobs/CommandMailbox.h"
#include "jobs/Worker.h"
#include "platform/SleepInhibitor.h"
#include "tests/support/RecordingSleepInhibitor.h"
#include "tests/support/DebuggerOutputCapture.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/VirtualClock.h"

namespace {

using namespace std::chrono_literals;

// Waits in real time for a condition that another thread brings about.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A job that reports its start and then holds until the test releases it.
class HeldJob {
 public:
  explicit HeldJob(JobOutcome outcome = JobOutcome::kSucceeded) : outcome_(outcome) {}

  JobOutcome Run(JobWindow& /*form*/) {
    std::unique_lock lock(mutex_);
    ++runs_;
    startedAt_ = ActiveClock().NowMs();
    wake_.notify_all();
    wake_.wait(lock, [this] { return released_; });
    return outcome_;
  }
  std::function<JobOutcome(JobWindow&)> AsJob() {
    return [this](JobWindow& form) { return Run(form); };
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    wake_.notify_all();
  }
  int Runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }
  std::uint64_t StartedAt() {
    std::lock_guard lock(mutex_);
    return startedAt_;
  }
  bool WaitStarted() {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, 10s, [this] { return runs_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool released_ = false;
  int runs_ = 0;
  std::uint64_t startedAt_ = 0;
  JobOutcome outcome_;
};

RecordingWindow::Call ButtonCall(JobButton button, bool enabled) {
  return {RecordingWindow::Call::kSetButtonEnabled, {}, enabled ? 1 : 0, button};
}

// What a job button does: post only when the mailbox is idle.
void PressJobButton(std::uint8_t code) {
  if (PeekCommand() == cmdIdle) PostCommand(code);
}

class WorkerTest : public ::testing::Test {
 protected:
  WorkerTest() {
    CommandMailbox.Clear();
    AbortRequested = 0;
    WorkerForm = &window_;
  }
  ~WorkerTest() override { WorkerForm = nullptr; }

  // Counts jobs by code so a test can tell which ran.
  WorkerJobs CountingJobs() {
    WorkerJobs jobs;
    jobs.detect = [this](JobWindow&) { return Count(cmdDetect, JobOutcome::kSucceeded); };
    jobs.updateDsp = [this](JobWindow&) { return Count(cmdUpdateDsp, JobOutcome::kFailed); };
    jobs.updateUi = [this](JobWindow&) { return Count(cmdUpdateUi, JobOutcome::kAborted); };
    return jobs;
  }
  JobOutcome Count(std::uint8_t code, JobOutcome outcome) {
    std::lock_guard lock(runsMutex_);
    runs_.push_back(code);
    return outcome;
  }
  std::vector<std::uint8_t> Runs() {
    std::lock_guard lock(runsMutex_);
    return runs_;
  }
  // Starts the worker and waits until it has polled once.
  void Start(Worker& worker) {
    worker.SetPriorityNormal();
    worker.Resume();
    LetWorkerPoll(1);
  }
  // Lets the idle worker make a few more polls, so a wrongly taken code would show.
  void LetWorkerPoll(int polls = 5) {
    const std::uint64_t until = clock_.SleptMs() + 300u * static_cast<std::uint64_t>(polls);
    ASSERT_TRUE(WaitFor([&] { return clock_.SleptMs() >= until; }));
  }

  // A small real pause per sleep keeps the polling worker from spinning a core.
  VirtualClock clock_{200};
  ScopedActiveClock useClock_{clock_};
  RecordingWindow window_;
  std::mutex runsMutex_;
  std::vector<std::uint8_t> runs_;
};

struct JobCase {
  std::uint8_t code;
  JobButton button;
  JobOutcome outcome;
};

void PrintTo(const JobCase& c, std::ostream* os) {
  *os << "code " << int{c.code};
}

class WorkerJobTable : public WorkerTest, public ::testing::WithParamInterface<JobCase> {};

TEST_P(WorkerJobTable, TakesThePostedCodeAndRunsItsJobOnceWithItsButtonDisabled) {
  const JobCase c = GetParam();
  Worker worker(CountingJobs());
  Start(worker);
  EXPECT_EQ(worker.LastOutcome(), JobOutcome::kNone);
  PressJobButton(c.code);
  ASSERT_TRUE(WaitFor([&] { return PeekCommand() == cmdIdle; }));
  LetWorkerPoll();
  EXPECT_EQ(Runs(), std::vector<std::uint8_t>{c.code});
  EXPECT_EQ(window_.ButtonCalls(), (std::vector<RecordingWindow::Call>{
                                       ButtonCall(c.button, false), ButtonCall(c.button, true)}));
  EXPECT_EQ(worker.LastOutcome(), c.outcome);
  EXPECT_FALSE(worker.HasEnded());
}

INSTANTIATE_TEST_SUITE_P(
    Codes, WorkerJobTable,
    ::testing::Values(JobCase{cmdDetect, JobButton::BitBtn1, JobOutcome::kSucceeded},
                      JobCase{cmdUpdateDsp, JobButton::BitBtn3, JobOutcome::kFailed},
                      JobCase{cmdUpdateUi, JobButton::BitBtn5, JobOutcome::kAborted}));

struct InhibitCase {
  std::uint8_t code;
  bool inhibits;
};

void PrintTo(const InhibitCase& c, std::ostream* os) {
  *os << "code " << int{c.code};
}

class WorkerSleepInhibit : public WorkerTest, public ::testing::WithParamInterface<InhibitCase> {};

// A suspend in the middle of an update leaves the processor partly written:
// the system is asked to stay awake for exactly the length of an update.
TEST_P(WorkerSleepInhibit, HeldForTheLengthOfAnUpdateOnly) {
  const InhibitCase c = GetParam();
  RecordingSleepInhibitor inhibitor;
  ScopedSleepInhibitor install(inhibitor);
  std::vector<int> heldDuringJob;
  const auto job = [&](JobWindow&) -> JobResult {
    heldDuringJob.push_back(inhibitor.Held());
    JobResult r(JobOutcome::kFailed);
    r.stoppedAt = JobStep::kWriteBlocks;
    r.blocksWritten = 7;
    return r;
  };
  WorkerJobs jobs;
  jobs.detect = job;
  jobs.updateDsp = job;
  jobs.updateUi = job;
  Worker worker(jobs);
  Start(worker);
  EXPECT_EQ(inhibitor.Acquired(), 0);  // nothing while idle
  PressJobButton(c.code);
  ASSERT_TRUE(WaitFor([&] { return PeekCommand() == cmdIdle; }));
  LetWorkerPoll();
  worker.EndCooperatively();
  EXPECT_EQ(heldDuringJob, std::vector<int>{c.inhibits ? 1 : 0});
  EXPECT_EQ(inhibitor.Acquired(), c.inhibits ? 1 : 0);
  EXPECT_EQ(inhibitor.Held(), 0);  // let go when the job ended
  if (c.inhibits) {
    EXPECT_TRUE(inhibitor.ReleasedOnTheAcquiringThread());
  }
  // The worker keeps the job's whole result for the front end.
  EXPECT_EQ(worker.LastResult().stoppedAt, JobStep::kWriteBlocks);
  EXPECT_EQ(worker.LastResult().blocksWritten, 7u);
}

INSTANTIATE_TEST_SUITE_P(Codes, WorkerSleepInhibit,
                         ::testing::Values(InhibitCase{cmdDetect, false},
                                           InhibitCase{cmdUpdateDsp, true},
                                           InhibitCase{cmdUpdateUi, true}));

TEST_F(WorkerTest, SleepInhibitionIsReleasedWhenTheUpdateThrows) {
  RecordingSleepInhibitor inhibitor;
  ScopedSleepInhibitor install(inhibitor);
  WorkerJobs jobs;
  jobs.updateDsp = [](JobWindow&) -> JobOutcome { throw std::runtime_error("device vanished"); };
  DebuggerOutputCapture capture;
  Worker worker(jobs);
  Start(worker);
  PressJobButton(cmdUpdateDsp);
  ASSERT_TRUE(WaitFor([&] { return worker.HasEnded(); }));
  worker.EndCooperatively();
  EXPECT_EQ(inhibitor.Acquired(), 1);
  EXPECT_EQ(inhibitor.Held(), 0);
}

TEST_F(WorkerTest, IgnoresCodesThatNameNoJob) {
  Worker worker(CountingJobs());
  Start(worker);
  PostCommand(cmdIdle);
  LetWorkerPoll();
  PostCommand(5);
  LetWorkerPoll();
  PostCommand(255);
  LetWorkerPoll();
  EXPECT_TRUE(Runs().empty());
  EXPECT_TRUE(window_.ButtonCalls().empty());
  EXPECT_EQ(PeekCommand(), 255);  // left as it is: the worker clears only after a job
}

TEST_F(WorkerTest, TakesACodeWithinOnePollAndSleepsAPollAfterEveryPass) {
  HeldJob job;
  WorkerJobs jobs = CountingJobs();
  jobs.detect = job.AsJob();
  Worker worker(jobs);
  Start(worker);
  PostCommand(cmdDetect);
  // Read after posting: the polling worker may advance the clock by a poll
  // between a read before the post and the post itself. Once it has taken the
  // code it sleeps no more, so this reading is never later than the start.
  const std::uint64_t postedAt = clock_.NowMs();
  ASSERT_TRUE(job.WaitStarted());
  EXPECT_LE(job.StartedAt() - postedAt, 300u);
  EXPECT_EQ(clock_.SleptMs() % 300, 0u);  // only whole poll periods are slept
  job.Release();
  ASSERT_TRUE(WaitFor([&] { return PeekCommand() == cmdIdle; }));
  LetWorkerPoll(2);
  EXPECT_EQ(clock_.SleptMs() % 300, 0u);
}

TEST_F(WorkerTest, PressesWhileAJobRunsAreIgnoredAndNotRemembered) {
  HeldJob job;
  WorkerJobs jobs = CountingJobs();
  jobs.detect = job.AsJob();
  Worker worker(jobs);
  Start(worker);
  PressJobButton(cmdDetect);
  ASSERT_TRUE(job.WaitStarted());
  // The job's button is disabled; the mailbox holds the code for the job's length.
  EXPECT_EQ(window_.ButtonCalls(),
            std::vector<RecordingWindow::Call>{ButtonCall(JobButton::BitBtn1, false)});
  EXPECT_EQ(PeekCommand(), cmdDetect);
  PressJobButton(cmdUpdateDsp);
  PressJobButton(cmdDetect);
  PressJobButton(cmdUpdateUi);
  EXPECT_EQ(PeekCommand(), cmdDetect);
  job.Release();
  ASSERT_TRUE(WaitFor([&] { return PeekCommand() == cmdIdle; }));
  LetWorkerPoll();
  EXPECT_EQ(job.Runs(), 1);
  EXPECT_TRUE(Runs().empty());  // nothing runs after the job either
  EXPECT_EQ(window_.ButtonCalls(),
            (std::vector<RecordingWindow::Call>{ButtonCall(JobButton::BitBtn1, false),
                                                ButtonCall(JobButton::BitBtn1, true)}));
}

TEST_F(WorkerTest, StopWhileIdleIsAcknowledgedAndNoCodeIsTakenAfterIt) {
  Worker worker(CountingJobs());
  Start(worker);
  PostCommand(cmdStop);
  ASSERT_TRUE(WaitFor([] { return PeekCommand() == cmdIdle; }));
  const std::uint64_t sleptAtStop = clock_.SleptMs();
  PostCommand(cmdDetect);
  std::this_thread::sleep_for(100ms);  // hundreds of polls, were the worker still polling
  EXPECT_EQ(clock_.SleptMs(), sleptAtStop);
  EXPECT_EQ(PeekCommand(), cmdDetect);
  EXPECT_TRUE(Runs().empty());
  EXPECT_FALSE(worker.HasEnded());  // suspended until the shutdown ends it
  worker.EndCooperatively();
  EXPECT_TRUE(worker.HasEnded());
}

TEST_F(WorkerTest, StopDuringAJobIsAcknowledgedWhenTheJobEnds) {
  HeldJob job;
  WorkerJobs jobs = CountingJobs();
  jobs.updateDsp = job.AsJob();
  Worker worker(jobs);
  Start(worker);
  PressJobButton(cmdUpdateDsp);
  ASSERT_TRUE(job.WaitStarted());
  PostCommand(cmdStop);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(PeekCommand(), cmdStop);  // the job isn't interrupted
  job.Release();
  ASSERT_TRUE(WaitFor([] { return PeekCommand() == cmdIdle; }));
  EXPECT_EQ(window_.ButtonCalls(),
            (std::vector<RecordingWindow::Call>{ButtonCall(JobButton::BitBtn3, false),
                                                ButtonCall(JobButton::BitBtn3, true)}));
  worker.EndCooperatively();
  EXPECT_TRUE(worker.HasEnded());
  EXPECT_EQ(job.Runs(), 1);
}

enum class Failure { kJobThrowsStdException, kJobThrowsOther, kWindowThrows };

void PrintTo(Failure f, std::ostream* os) {
  switch (f) {
    case Failure::kJobThrowsStdException:
      *os << "JobThrowsStdException";
      break;
    case Failure::kJobThrowsOther:
      *os << "JobThrowsOther";
      break;
    case Failure::kWindowThrows:
      *os << "WindowThrows";
      break;
  }
}

class WorkerFailureTable : public WorkerTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(WorkerFailureTable, AnExceptionEndsTheWorkerAndLeavesTheJobCodeInTheMailbox) {
  WorkerJobs jobs = CountingJobs();
  switch (GetParam()) {
    case Failure::kJobThrowsStdException:
      jobs.updateUi = [](JobWindow&) -> JobOutcome { throw std::runtime_error("job failed"); };
      break;
    case Failure::kJobThrowsOther:
      jobs.updateUi = [](JobWindow&) -> JobOutcome { throw 42; };
      break;
    case Failure::kWindowThrows:
      // The window gone when the loop enables the button again.
      window_.onCall = [](const RecordingWindow::Call& c) {
        if (c.kind == RecordingWindow::Call::kSetButtonEnabled && c.value == 1)
          throw std::runtime_error("window gone");
      };
      break;
  }
  Worker worker(jobs);
  Start(worker);
  DebuggerOutputCapture capture;
  PressJobButton(cmdUpdateUi);
  const bool ended = WaitFor([&] { return worker.HasEnded(); });
  const std::string debuggerOutput = capture.Take();
  ASSERT_TRUE(ended);
  EXPECT_EQ(debuggerOutput, "Worker->Exception\n");
  EXPECT_EQ(PeekCommand(), cmdUpdateUi);
  PressJobButton(cmdDetect);  // later presses post nothing
  EXPECT_EQ(PeekCommand(), cmdUpdateUi);
  // The shutdown's view: a stop is never acknowledged, but the worker has ended.
  PostCommand(cmdStop);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(PeekCommand(), cmdStop);
  worker.EndCooperatively();
  EXPECT_TRUE(worker.HasEnded());
  const auto calls = window_.ButtonCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), ButtonCall(JobButton::BitBtn5, false));
  if (GetParam() != Failure::kWindowThrows) {
    EXPECT_EQ(calls.size(), 1u);  // the button stays disabled
  }
}

INSTANTIATE_TEST_SUITE_P(Failures, WorkerFailureTable,
                         ::testing::Values(Failure::kJobThrowsStdException,
                                           Failure::kJobThrowsOther, Failure::kWindowThrows));

TEST_F(WorkerTest, WithoutAWindowTheWorkerReportsAnExceptionAndEnds) {
  WorkerForm = nullptr;
  PostCommand(cmdDetect);
  Worker worker(CountingJobs());
  DebuggerOutputCapture capture;
  worker.Resume();
  const bool ended = WaitFor([&] { return worker.HasEnded(); });
  EXPECT_EQ(capture.Take(), "Worker->Exception\n");
  ASSERT_TRUE(ended);
  EXPECT_EQ(PeekCommand(), cmdIdle);  // cleared at the start, as always
  EXPECT_TRUE(Runs().empty());
}

TEST_F(WorkerTest, ANeverStartedWorkerEndsWithoutAThread) {
  Worker worker(CountingJobs());
  EXPECT_FALSE(worker.HasEnded());
  worker.EndCooperatively();
  EXPECT_TRUE(worker.HasEnded());
  worker.Resume();  // an ended worker doesn't start again
  PostCommand(cmdDetect);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(PeekCommand(), cmdDetect);
  EXPECT_TRUE(Runs().empty());
}

TEST_F(WorkerTest, TheDestructorEndsARunningWorker) {
  {
    Worker worker(CountingJobs());
    Start(worker);
    PressJobButton(cmdDetect);
    ASSERT_TRUE(WaitFor([] { return PeekCommand() == cmdIdle; }));
  }
  EXPECT_EQ(Runs(), std::vector<std::uint8_t>{cmdDetect});
}

TEST_F(WorkerTest, ACodePostedTheMomentTheWorkerStartsRunsItsJob) {
  // A press right after the window's first activation: the thread may not have
  // run yet. Repeated, since the thread's start is the scheduler's choice.
  for (int round = 0; round < 20; ++round) {
    Worker worker(CountingJobs());
    worker.Resume();
    PostCommand(cmdDetect);
    ASSERT_TRUE(WaitFor([&] { return Runs().size() == static_cast<std::size_t>(round + 1); }))
        << "round " << round << ": the code was lost";
    ASSERT_TRUE(WaitFor([] { return PeekCommand() == cmdIdle; }));
    PostCommand(cmdStop);
    ASSERT_TRUE(WaitFor([] { return PeekCommand() == cmdIdle; }));
  }
}

TEST_F(WorkerTest, TheClearAtStartEmptiesAStaleMailbox) {
  PostCommand(cmdUpdateDsp);
  Worker worker(CountingJobs());
  worker.Resume();
  LetWorkerPoll();
  EXPECT_EQ(PeekCommand(), cmdIdle);
  EXPECT_TRUE(Runs().empty());  // cleared before the first read, so no job runs for it
}

// A replay without its recorded delays runs each job on a clock of its own
// whose sleeps pass at once; the thread's own waits (the 300 ms poll) and the
// other threads keep the active clock.
TEST(JobClock, EachJobSleepsOnItsOwnClockAndOnlyWhileItRuns) {
  VirtualClock active;
  ScopedActiveClock useActive(active);
  ImmediateClock immediate;
  const std::uint64_t start = immediate.NowMs();
  WorkerJobs jobs;
  std::uint64_t sleptOnActive = 0;
  jobs.detect = [&](JobWindow&) -> JobResult {
    ActiveClock().SleepMs(1000);  // the wait before the first erase poll
    sleptOnActive = active.SleptMs();
    return JobOutcome::kSucceeded;
  };
  WorkerJobs onClock = jobs;
  onClock.run.jobClock = &immediate;
  RecordingWindow window;
  EXPECT_EQ(Worker(onClock).Do(JobOf(JobKind::kDetect), window), JobOutcome::kSucceeded);
  EXPECT_EQ(sleptOnActive, 0u);
  EXPECT_EQ(immediate.NowMs() - start, 1000u);
  // After the job the thread's clock is the active one again.
  ActiveClock().SleepMs(300);
  EXPECT_EQ(active.SleptMs(), 300u);
  // Without a clock the jobs run on the active one.
  EXPECT_EQ(Worker(jobs).Do(JobOf(JobKind::kDetect), window), JobOutcome::kSucceeded);
  EXPECT_EQ(active.SleptMs(), 1300u);
}

}  // namespace
