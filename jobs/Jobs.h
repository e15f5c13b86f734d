#pragma once

#include "jobs/JobResult.h"
#include "jobs/JobWindow.h"

// The device jobs. Worker::DoDetect, DoUpdateDsp and DoUpdateUi run the first
// three on the worker thread; the command line runs them, and the restart, on a
// thread of its own; tests and the benchmark call them directly. The result says
// how a job ended and, when it did not succeed, where and why.
JobResult RunDetectJob(JobWindow& form);
JobResult RunUpdateDspJob(JobWindow& form);
JobResult RunUpdateUiJob(JobWindow& form);
JobResult RunRestartJob(JobWindow& form);
