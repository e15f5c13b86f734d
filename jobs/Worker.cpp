#include "jobs/Worker.h"

#include <stdexcept>
#include <utility>

#include "jobs/CommandMailbox.h"
#include "jobs/JobTable.h"
#include "platform/Clock.h"
#include "platform/HostServices.h"

JobWindow* WorkerForm = nullptr;

const WorkerJob& WorkerJobs::For(JobKind kind) const {
  static const WorkerJob kOwn;
  switch (kind) {
    case JobKind::kDetect:
      return detect;
    case JobKind::kUpdateDsp:
      return updateDsp;
    case JobKind::kUpdateUi:
      return updateUi;
    case JobKind::kRestart:
      break;
  }
  return kOwn;
}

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

JobOutcome Worker::Do(const JobEntry& job, JobWindow& form, const JobRequest& request) {
  RunContext context(form, AbortRequested);
  context.setup = jobs_.run;
  context.publishDenied = true;
  if (const WorkerJob& standIn = jobs_.For(job.kind)) {
    context.standIn = [&standIn](JobContext& run, const JobRequest& asked) {
      return standIn(run.window, asked);
    };
  }
  return Record(RunJob(job, request, context).result);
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
        Do(*job, form, request);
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
