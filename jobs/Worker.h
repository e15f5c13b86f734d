#pragma once

#include <atomic>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "jobs/JobRunner.h"
#include "jobs/JobTable.h"
#include "jobs/JobWindow.h"

// The window as the worker sees it; written before the worker starts.
extern JobWindow* WorkerForm;

// Stand-ins for the jobs a worker runs for the three job codes, and what
// surrounds each run. Tests hand in their own jobs to control timing, outcomes
// and failures; an empty one runs the job of its row (jobs/JobTable.h).
class Clock;

// One of them: run with the window and the request taken from the mailbox. A
// job that needs nothing of the request may be given without it.
class WorkerJob {
 public:
  using Run = std::function<JobResult(JobWindow&, const JobRequest&)>;

  WorkerJob() = default;  // the row's own job
  template <class F>
  requires std::invocable<F&, JobWindow&, const JobRequest&> WorkerJob(F job)
      : run_(std::move(job)) {}  // NOLINT: a job is a function
  template <class F>
  requires(std::invocable<F&, JobWindow&> && !std::invocable<F&, JobWindow&, const JobRequest&>)
      WorkerJob(F job)  // NOLINT: a job is a function
      : run_([job = std::move(job)](JobWindow& form, const JobRequest&) mutable {
          return JobResult(job(form));
        }) {}

  explicit operator bool() const { return static_cast<bool>(run_); }
  JobResult operator()(JobWindow& form, const JobRequest& request = {}) const {
    return run_(form, request);
  }

 private:
  Run run_;
};

struct WorkerJobs {
  WorkerJob detect;
  WorkerJob updateDsp;
  WorkerJob updateUi;
  // What surrounds every run: the job clock of a replay, the run record.
  RunSetup run;
  // The window's update policy, which every request its controller posts
  // carries (the settings' and the start options' trusted keys).
  std::shared_ptr<const UpdatePolicy> policy;

  // The stand-in for a row's job; empty for the row's own.
  const WorkerJob& For(JobKind kind) const;
};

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

  // Runs the job of a row through the runner (jobs/JobRunner.h) with the
  // process's abort flag, as the mailbox's code asks for it.
  JobOutcome Do(const JobEntry& job, JobWindow& form, const JobRequest& request = {});
  // The window's three jobs by their own names: each its row of the table.
  JobOutcome DoDetect(JobWindow& form, const JobRequest& request = {}) {
    return Do(JobOf(JobKind::kDetect), form, request);
  }
  JobOutcome DoUpdateDsp(JobWindow& form, const JobRequest& request = {}) {
    return Do(JobOf(JobKind::kUpdateDsp), form, request);
  }
  JobOutcome DoUpdateUi(JobWindow& form, const JobRequest& request = {}) {
    return Do(JobOf(JobKind::kUpdateUi), form, request);
  }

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
