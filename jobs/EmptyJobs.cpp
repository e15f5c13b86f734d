#include "jobs/Jobs.h"

// Placeholder jobs until the device jobs are built: they touch neither the window
// nor a device, and report that nothing was done.
JobOutcome RunDetectJob(JobWindow& /*form*/) {
  return JobOutcome::kNone;
}

JobOutcome RunUpdateDspJob(JobWindow& /*form*/) {
  return JobOutcome::kNone;
}

JobOutcome RunUpdateUiJob(JobWindow& /*form*/) {
  return JobOutcome::kNone;
}
