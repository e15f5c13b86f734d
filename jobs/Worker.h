#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "jobs/JobWindow.h"

// The window as the worker sees it; written before the worker starts.
extern JobWindow* WorkerForm;

// The worker thread: polls CommandMailbox every 300 ms and runs the job a code
// names. Created suspended; Resume starts it.
class Worker {
 public:
  Worker();  // suspended: no thread runs yet
  ~Worker();  // ends the thread cooperatively if it still runs
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void SetPriorityNormal();
  void Resume();

  // True once Execute has returned (after an exception) or the thread was ended.
  bool HasEnded() const;

  // Stands in for TerminateThread: wakes a worker suspended after cmdStop so that
  // it returns, and joins it. Never kills a thread that may hold a lock.
  void EndCooperatively();

  // How the last job ended (front ends only).
  JobOutcome LastOutcome() const;

  JobOutcome DoDetect(JobWindow& form);
  JobOutcome DoUpdateDsp(JobWindow& form);
  JobOutcome DoUpdateUi(JobWindow& form);

 protected:
  void Execute();
};
