#include "jobs/Worker.h"

#include <stdexcept>
#include <utility>

#include "jobs/CommandMailbox.h"
#include "jobs/JobTable.h"
#include "platform/Clock.h"
#include "platform/HostServices.h"
#include "platform/SleepInhibitor.h"

JobWindow* WorkerForm = nullptr;

namespace {

// What the worker does for each job of the table (jobs/JobTable.h).
using Dispatch = JobOutcome (Worker::*)(JobWindow& form, const JobRequest& request);

Dispatch DispatchOf(JobKind kind) {
  switch (kind) {
    case JobKind::kUpdateDsp:
      return &Worker::DoUpdateDsp;
    case JobKind::kUpdateUi:
      return &Worker::DoUpdateUi;
    case JobKind::kDetect:
    case JobKind::kRestart:
      break;
  }
  return &Worker::DoDetect;
}

}  // namespace

Worker::Worker() : Worker(WorkerJobs{}) {}

Worker::Worker(WorkerJobs jobs) : jobs_(std::move(jobs)) {}

Worker::~Worker() {
  EndCooperatively();
}

void Worker::SetPriorityNormal() {}

void Worker::Resume() {
  if (thread_.joinable() || ended_.load()) return;
  // Emptied here, before the thread exists: a press made the moment the window
  // starts must not be wiped by a thread that got the processor later.
  CommandMailbox.Clear();
  thread_ = std::thread([this] {
    Execute();
    ended_.store(true);
  });
}

bool Worker::HasEnded() const {
  return ended_.load();
}

void Worker::EndCooperatively() {
  {
    std::lock_guard lock(endMutex_);
    endRequested_ = true;
  }
  endWake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  ended_.store(true);
}

JobOutcome Worker::LastOutcome() const {
  return lastOutcome_.load();
}

JobResult Worker::LastResult() const {
  std::lock_guard lock(resultMutex_);
  return lastResult_;
}

JobOutcome Worker::DoDetect(JobWindow& form, const JobRequest& request) {
  return Record(jobs_.detect(form, request));
}

// A suspend halfway through would leave the processor partly written. Held on
// the worker thread, which also lets it go: Windows keeps the request per thread.
JobOutcome Worker::DoUpdateDsp(JobWindow& form, const JobRequest& request) {
  const std::unique_ptr<SleepInhibition> awake = ActiveSleepInhibitor().Acquire();
  return Record(jobs_.updateDsp(form, request));
}

JobOutcome Worker::DoUpdateUi(JobWindow& form, const JobRequest& request) {
  const std::unique_ptr<SleepInhibition> awake = ActiveSleepInhibitor().Acquire();
  return Record(jobs_.updateUi(form, request));
}

JobOutcome Worker::Record(const JobResult& result) {
  {
    std::lock_guard lock(resultMutex_);
    lastResult_ = result;
  }
  lastOutcome_.store(result.outcome);
  return result.outcome;
}

void Worker::SuspendUntilEnded() {
  std::unique_lock lock(endMutex_);
  endWake_.wait(lock, [this] { return endRequested_; });
}

bool Worker::EndRequested() {
  std::lock_guard lock(endMutex_);
  return endRequested_;
}

void Worker::Execute() {
  try {
    if (WorkerForm == nullptr) throw std::logic_error("worker started without a window");
    JobWindow& form = *WorkerForm;
    for (;;) {
      const std::uint8_t code = CommandMailbox.Read();
      if (code == cmdStop) {
        CommandMailbox.Clear();  // the acknowledgement the shutdown waits for
        SuspendUntilEnded();
        return;
      }
      if (const JobEntry* job = JobOfCode(code)) {
        // The request came with the code: what the job needs is here already.
        const JobRequest request = CommandMailbox.Request();
        form.SetButtonEnabled(job->button, false);
        (this->*DispatchOf(job->kind))(form, request);
        form.SetButtonEnabled(job->button, true);
        // Also acknowledges a stop request that arrived while the job ran.
        CommandMailbox.Clear();
      }
      ActiveClock().SleepMs(kPollPeriodMs);
      // Where Windows would end the thread during this sleep, the shutdown asks it to
      // end and the loop returns here.
      if (EndRequested()) return;
    }
  } catch (...) {
    WriteDebuggerOutput("Worker->Exception");
  }
}

WorkerJobs OnJobClock(WorkerJobs jobs, Clock* clock) {
  if (clock == nullptr) return jobs;
  const auto on = [clock](WorkerJob job) {
    return WorkerJob::Run(
        [clock, job = std::move(job)](JobWindow& form, const JobRequest& request) {
          const ScopedThreadClock jobClock(*clock);
          return job(form, request);
        });
  };
  jobs.detect = on(std::move(jobs.detect));
  jobs.updateDsp = on(std::move(jobs.updateDsp));
  jobs.updateUi = on(std::move(jobs.updateUi));
  return jobs;
}
