#pragma once

#include "jobs/JobResult.h"
#include "jobs/JobWindow.h"

// The three device jobs. Worker::DoDetect, DoUpdateDsp and DoUpdateUi run them on
// the worker thread; tests and the benchmark call them directly. The result says
// how a job ended and, when it did not succeed, where and why.
JobResult RunDetectJob(JobWindow& form);
JobResult RunUpdateDspJob(JobWindow& form);
JobResult RunUpdateUiJob(JobWindow& form);
