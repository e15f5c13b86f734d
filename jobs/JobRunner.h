#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "jobs/JobContext.h"
#include "jobs/JobRequest.h"
#include "jobs/JobResult.h"
#include "jobs/JobTable.h"
#include "jobs/JobWindow.h"
#include "jobs/RunRecord.h"

class Clock;

// What surrounds every run of a front end, chosen once at its start.
struct RunSetup {
  // The clock the job's own waits go through: a replay without its recorded
  // delays runs on one that passes at once; null: the active clock.
  Clock* jobClock = nullptr;
  // The run record (--log); null: none.
  RunRecorder* recorder = nullptr;
  // A run whose record cannot be started does not reach the device (the
  // command line); otherwise the job runs all the same and the problem is
  // handed to recordProblem (the windows: the debugger output).
  bool recordRequired = false;
  std::function<void(const AppendResult&)> recordProblem;
  // Read the unit's identity before an update, into the request, when the
  // request comes without it: for a record that names the unit as it was
  // before the job (the window's journal). A package's check then uses it and
  // reads no second time; the job is then bound to the device read. Not for a
  // recording or a replay, which hold the job's own requests alone.
  bool readUnitBeforeUpdate = false;
};

// One run as a front end hands it to the runner: where the job reports, the
// bus it works on, its abort flag, and what the front end adds itself.
struct RunContext {
  RunContext(JobWindow& w, std::atomic<std::uint8_t>& a) : window(w), abort(a) {}

  JobWindow& window;
  BusContext bus;  // the active platform, any device unless the request names one
  std::atomic<std::uint8_t>& abort;
  // Set when the device was seen to leave (jobs/JobContext.h); null: not watched.
  const std::atomic<bool>* gone = nullptr;
  // Set when the front end ends (jobs/JobContext.h); null: not watched.
  const std::atomic<bool>* ending = nullptr;
  RunSetup setup;
  // Called once the image is loaded and the record started, before the job
  // (the command line's JSON start event states the same facts).
  std::function<void(const RunStart&)> started;
  // The run's exit status as its record states it; null: 0 for a job that
  // succeeded, 1 otherwise.
  std::function<int(const JobResult&)> exitStatus;
  // What runs in place of the row's own job (tests, to control timing and
  // outcomes); null: the row's.
  std::function<JobResult(JobContext&, const JobRequest&)> standIn;
  // Publish what the job's discovery passed over (LastDeniedDevicePath): the
  // single-device front ends, whose access hint reads it.
  bool publishDenied = false;
};

struct RunEnd {
  JobResult result;
  int exitStatus = 0;
  bool ran = false;          // false: a required record could not be started
  AppendResult recordStart;  // ok when there is no recorder
  AppendResult recordEnd;    // the same
};

// Runs one job the same way for every front end: the request's image loaded
// and checked once (unless it comes loaded), the run record's start and end,
// the suspend hold for an update, the job's clock, the abort flag and the bus
// of the context. The job's log, progress and steps go to the context's window
// (and the record); what a person sees is the front end's.
RunEnd RunJob(const JobEntry& job, JobRequest request, RunContext& context);
