#pragma once

#include <functional>
#include <memory>

#include "jobs/JobContext.h"
#include "jobs/JobResult.h"
#include "jobs/JobWindow.h"
#include "jobs/UpdateImage.h"

// The device jobs. Worker::DoDetect, DoUpdateDsp and DoUpdateUi run the first
// three on the worker thread; the command line runs them, and the restart, on a
// thread of its own; tests and the benchmark call them directly. The result says
// how a job ended and, when it did not succeed, where and why.
//
// These run with the process's single instances: the window they are given,
// the active platform and AbortRequested; what their discovery passed over for
// want of permission is LastDeniedDevicePath afterwards.
JobResult RunDetectJob(JobWindow& form);
JobResult RunUpdateDspJob(JobWindow& form);
JobResult RunUpdateUiJob(JobWindow& form);
JobResult RunRestartJob(JobWindow& form);

// The same jobs with the context they are handed, which nothing else shares
// (the station runs one per device, side by side).
JobResult RunDetectJobWith(JobContext& job);
JobResult RunUpdateDspJobWith(JobContext& job);
JobResult RunUpdateUiJobWith(JobContext& job);
JobResult RunRestartJobWith(JobContext& job);

// A context on the process's single instances, and the publication of what its
// discovery passed over once the job has ended.
JobResult RunWithProcessContext(JobWindow& form, const std::function<JobResult(JobContext&)>& job);

// What starts an update besides the window: the policy, and the file already
// chosen and loaded when the front end needed its facts first (the job then
// takes that image, so the file is read once). Without one the job loads the
// file SelectedFileName names.
struct UpdateRequest {
  const UpdatePolicy* policy = nullptr;  // none: the window programs' policy
  std::shared_ptr<ImageChoice> chosen;
};
JobResult RunUpdateJob(JobWindow& form, Processor processor, const UpdateRequest& request);
JobResult RunUpdateJobWith(JobContext& job, Processor processor, const UpdateRequest& request);
