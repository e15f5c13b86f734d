#pragma once

#include <functional>

#include "jobs/JobContext.h"
#include "jobs/JobRequest.h"
#include "jobs/JobResult.h"
#include "jobs/JobWindow.h"

// The device jobs, each run with the context it is handed, which nothing else
// shares (the station runs one per device, side by side). The front ends run
// them through the runner (jobs/JobRunner.h) by their row of the job table
// (jobs/JobTable.h); tests and the benchmarks may call them directly. The
// result says how a job ended and, when it did not succeed, where and why.
// All four take a request, so that one table holds them; Detect and the
// restart take only its device choice.
JobResult RunDetectJobWith(JobContext& job, const JobRequest& request);
JobResult RunUpdateDspJobWith(JobContext& job, const JobRequest& request);
JobResult RunUpdateUiJobWith(JobContext& job, const JobRequest& request);
JobResult RunRestartJobWith(JobContext& job, const JobRequest& request);
JobResult RunUpdateJobWith(JobContext& job, Processor processor, const JobRequest& request);

// A context on the process's single instances (the active platform,
// AbortRequested), its discovery bound to the request's device when it names
// one, and the publication of what that discovery passed over once the job
// has ended (LastDeniedDevicePath).
JobResult RunWithProcessContext(JobWindow& form, const JobRequest& request,
                                const std::function<JobResult(JobContext&)>& job);

// The jobs on that context, for tests and benchmarks that run one bare.
JobResult RunDetectJob(JobWindow& form, const JobRequest& request = {});
JobResult RunUpdateDspJob(JobWindow& form, const JobRequest& request = {});
JobResult RunUpdateUiJob(JobWindow& form, const JobRequest& request = {});
JobResult RunRestartJob(JobWindow& form, const JobRequest& request = {});
JobResult RunUpdateJob(JobWindow& form, Processor processor, const JobRequest& request);
