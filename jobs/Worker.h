#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "jobs/JobWindow.h"
#include "jobs/Jobs.h"

// The window as the worker sees it; written before the worker starts.
extern JobWindow* WorkerForm;

// The jobs a worker runs for the three job codes: the device jobs by default.
// Tests hand in their own to control timing, outcomes and failures.
class Clock;

struct WorkerJobs {
  std::function<JobResult(JobWindow&)> detect = RunDetectJob;
  std::function<JobResult(JobWindow&)> updateDsp = RunUpdateDspJob;
  std::function<JobResult(JobWindow&)> updateUi = RunUpdateUiJob;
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

  JobOutcome DoDetect(JobWindow& form);
  // The updates hold off a system suspend while they run (ActiveSleepInhibitor).
  JobOutcome DoUpdateDsp(JobWindow& form);
  JobOutcome DoUpdateUi(JobWindow& form);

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
