#pragma once

#include <atomic>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "jobs/JobWindow.h"
#include "jobs/Jobs.h"

// The window as the worker sees it; written before the worker starts.
extern JobWindow* WorkerForm;

// The jobs a worker runs for the three job codes: the device jobs by default.
// Tests hand in their own to control timing, outcomes and failures.
class Clock;

// One of them: run with the window and the request taken from the mailbox. A
// job that needs nothing of the request may be given without it.
class WorkerJob {
 public:
  using Run = std::function<JobResult(JobWindow&, const JobRequest&)>;

  template <class F>
  requires std::invocable<F&, JobWindow&, const JobRequest&> WorkerJob(F job)
      : run_(std::move(job)) {}  // NOLINT: a job is a function
  template <class F>
  requires(std::invocable<F&, JobWindow&> && !std::invocable<F&, JobWindow&, const JobRequest&>)
      WorkerJob(F job)  // NOLINT: a job is a function
      : run_([job = std::move(job)](JobWindow& form, const JobRequest&) mutable {
          return JobResult(job(form));
        }) {}

  JobResult operator()(JobWindow& form, const JobRequest& request = {}) const {
    return run_(form, request);
  }

 private:
  Run run_;
};

struct WorkerJobs {
  WorkerJob detect = RunDetectJob;
  WorkerJob updateDsp = RunUpdateDspJob;
  WorkerJob updateUi = RunUpdateUiJob;
};

// The same jobs, each run with clock as its thread's clock (a replay without
// its recorded delays: the jobs' waits pass at once); jobs as they are for null.
WorkerJobs OnJobClock(WorkerJobs jobs, Clock* clock);

// The worker thread: polls CommandMailbox every 300 ms and runs the job a code
// names. Created suspended; Resume starts it.
class Worker {
 public:
  Worker();  // suspended: no thread runs yet
  explicit Worker(WorkerJobs jobs);
  ~Worker();  // ends the thread cooperatively if it still runs
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // A std::thread already runs at the process's normal priority; kept so that the
  // start-up reads as it does on every platform.
  void SetPriorityNormal();
  // Starts the thread; later calls do nothing.
  void Resume();

  // True once Execute has returned (after an exception) or the thread was ended.
  bool HasEnded() const;

  // Stands in for TerminateThread: wakes a worker suspended after cmdStop so that
  // it returns, and joins it. Never kills a thread that may hold a lock. Call it
  // only once the worker has acknowledged cmdStop or has ended: a worker inside a
  // window operation waits for the UI thread.
  void EndCooperatively();

  // How the last job ended (front ends only).
  JobOutcome LastOutcome() const;
  // The same with where and why it stopped; read it once the worker has ended.
  JobResult LastResult() const;

  JobOutcome DoDetect(JobWindow& form, const JobRequest& request = {});
  // The updates hold off a system suspend while they run (ActiveSleepInhibitor).
  JobOutcome DoUpdateDsp(JobWindow& form, const JobRequest& request = {});
  JobOutcome DoUpdateUi(JobWindow& form, const JobRequest& request = {});

 protected:
  void Execute();

 private:
  static constexpr std::uint32_t kPollPeriodMs = 300;

  JobOutcome Record(const JobResult& result);
  // After the stop acknowledgement: blocks until EndCooperatively asks the thread to
  // end. Stands in for the thread suspending itself.
  void SuspendUntilEnded();
  bool EndRequested();

  WorkerJobs jobs_;
  std::thread thread_;
  std::mutex endMutex_;
  std::condition_variable endWake_;
  bool endRequested_ = false;  // guarded by endMutex_
  std::atomic<bool> ended_{false};
  std::atomic<JobOutcome> lastOutcome_{JobOutcome::kNone};
  mutable std::mutex resultMutex_;
  JobResult lastResult_;  // guarded by resultMutex_
};
