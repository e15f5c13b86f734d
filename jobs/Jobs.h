#pragma once

#include <memory>

#include "jobs/JobResult.h"
#include "jobs/JobWindow.h"
#include "jobs/UpdateImage.h"

// The device jobs. Worker::DoDetect, DoUpdateDsp and DoUpdateUi run the first
// three on the worker thread; the command line runs them, and the restart, on a
// thread of its own; tests and the benchmark call them directly. The result says
// how a job ended and, when it did not succeed, where and why.
JobResult RunDetectJob(JobWindow& form);
JobResult RunUpdateDspJob(JobWindow& form);
JobResult RunUpdateUiJob(JobWindow& form);
JobResult RunRestartJob(JobWindow& form);

// What starts an update besides the window: the policy, and the file already
// chosen and loaded when the front end needed its facts first (the job then
// takes that image, so the file is read once). Without one the job loads the
// file SelectedFileName names.
struct UpdateRequest {
  const UpdatePolicy* policy = nullptr;  // none: the window programs' policy
  std::shared_ptr<ImageChoice> chosen;
};
JobResult RunUpdateJob(JobWindow& form, Processor processor, const UpdateRequest& request);
