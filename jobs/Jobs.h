#pragma once

#include <functional>

#include "jobs/JobContext.h"
#include "jobs/JobRequest.h"
#include "jobs/JobResult.h"
#include "jobs/JobWindow.h"

// The device jobs. The worker runs the first three for the window's buttons;
// the command line runs them, and the restart, on a thread of its own; tests
// and the benchmarks call them directly. The result says how a job ended and,
// when it did not succeed, where and why.
//
// These run with the process's single instances: the window they are given,
// the active platform and AbortRequested; what their discovery passed over for
// want of permission is LastDeniedDevicePath afterwards. All four take a
// request, so that one table holds them (jobs/JobTable.h); Detect and the
// restart take only its device choice.
JobResult RunDetectJob(JobWindow& form, const JobRequest& request = {});
JobResult RunUpdateDspJob(JobWindow& form, const JobRequest& request = {});
JobResult RunUpdateUiJob(JobWindow& form, const JobRequest& request = {});
JobResult RunRestartJob(JobWindow& form, const JobRequest& request = {});

// The same jobs with the context they are handed, which nothing else shares
// (the station runs one per device, side by side).
JobResult RunDetectJobWith(JobContext& job);
JobResult RunUpdateDspJobWith(JobContext& job, const JobRequest& request);
JobResult RunUpdateUiJobWith(JobContext& job, const JobRequest& request);
JobResult RunRestartJobWith(JobContext& job);

// A context on the process's single instances, its discovery bound to the
// request's device when it names one, and the publication of what that
// discovery passed over once the job has ended.
JobResult RunWithProcessContext(JobWindow& form, const JobRequest& request,
                                const std::function<JobResult(JobContext&)>& job);

// An update of either processor.
JobResult RunUpdateJob(JobWindow& form, Processor processor, const JobRequest& request);
JobResult RunUpdateJobWith(JobContext& job, Processor processor, const JobRequest& request);
