#pragma once

#include "jobs/JobWindow.h"

// The device jobs. Worker::DoDetect, DoUpdateDsp and DoUpdateUi run the first
// three on the worker thread; the command line runs them, and the restart, on a
// thread of its own; tests and the benchmark call them directly.
JobOutcome RunDetectJob(JobWindow& form);
JobOutcome RunUpdateDspJob(JobWindow& form);
JobOutcome RunUpdateUiJob(JobWindow& form);
JobOutcome RunRestartJob(JobWindow& form);
