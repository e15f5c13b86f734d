#include "jobs/Worker.h"

#include <optional>
#include <stdexcept>
#include <utility>

#include "jobs/CommandMailbox.h"
#include "platform/Clock.h"
#include "platform/HostServices.h"
#include "platform/SleepInhibitor.h"

JobWindow* WorkerForm = nullptr;

namespace {

// The job table: for each job code, the button disabled while its job runs and the job.
struct JobEntry {
  JobButton button;
  JobOutcome (Worker::*run)(JobWindow& form);
};

std::optional<JobEntry> JobOf(std::uint8_t code) {
  switch (code) {
    case cmdDetect:
      return JobEntry{JobButton::BitBtn1, &Worker::DoDetect};
    case cmdUpdateDsp:
      return JobEntry{JobButton::BitBtn3, &Worker::DoUpdateDsp};
    case cmdUpdateUi:
      return JobEntry{JobButton::BitBtn5, &Worker::DoUpdateUi};
    default:
      return std::nullopt;
  }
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

JobOutcome Worker::DoDetect(JobWindow& form) {
  return Record(jobs_.detect(form));
}

// A suspend halfway through would leave the processor partly written. Held on
// the worker thread, which also lets it go: Windows keeps the request per thread.
JobOutcome Worker::DoUpdateDsp(JobWindow& form) {
  const std::unique_ptr<SleepInhibition> awake = ActiveSleepInhibitor().Acquire();
  return Record(jobs_.updateDsp(form));
}

JobOutcome Worker::DoUpdateUi(JobWindow& form) {
  const std::unique_ptr<SleepInhibition> awake = ActiveSleepInhibitor().Acquire();
  return Record(jobs_.updateUi(form));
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
    CommandMailbox.Clear();
    if (WorkerForm == nullptr) throw std::logic_error("worker started without a window");
    JobWindow& form = *WorkerForm;
    for (;;) {
      const std::uint8_t code = CommandMailbox.Read();
      if (code == cmdStop) {
        CommandMailbox.Clear();  // the acknowledgement the shutdown waits for
        SuspendUntilEnded();
        return;
      }
      if (const std::optional<JobEntry> job = JobOf(code)) {
        form.SetButtonEnabled(job->button, false);
        (this->*job->run)(form);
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
  const auto on = [clock](std::function<JobResult(JobWindow&)> job) {
    return [clock, job = std::move(job)](JobWindow& form) {
      const ScopedThreadClock jobClock(*clock);
      return job(form);
    };
  };
  jobs.detect = on(std::move(jobs.detect));
  jobs.updateDsp = on(std::move(jobs.updateDsp));
  jobs.updateUi = on(std::move(jobs.updateUi));
  return jobs;
}
