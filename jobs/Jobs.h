#pragma once

#include "jobs/JobWindow.h"

// The three device jobs. Worker::DoDetect, DoUpdateDsp and DoUpdateUi run them on
// the worker thread; tests and the benchmark call them directly.
JobOutcome RunDetectJob(JobWindow& form);
JobOutcome RunUpdateDspJob(JobWindow& form);
JobOutcome RunUpdateUiJob(JobWindow& form);
