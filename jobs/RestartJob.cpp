// The restart job: leaves the bootloader without an update. The restart
// request follows a connect, as it does at the end of an update.

#include "bootloader/Bootloader.h"
#include "jobs/Jobs.h"
#include "jobs/LogTexts.h"
#include "jobs/StepLog.h"

JobResult RunRestartJobWith(JobContext& job, const JobRequest&) {
  JobWindow& form = job.window;
  job.abort.store(0);
  StepLog steps(form);
  DeviceHandle handle = kInvalidDeviceHandle;

  form.AppendLog(kLogSeparator);
  steps.Begin(JobStep::kConnect, kLogConnect);
  if (EstablishConnection(job.bus, handle) != 0) {
    steps.End(kLogError);
    // A device that opened but refused the connection is closed the way an
    // update closes it; with nothing opened this does nothing.
    RestartToNormal(job.bus, handle);
    return FailedAt(JobStep::kConnect);
  }
  steps.End(kLogDone);
  steps.Begin(JobStep::kRestart, kLogRestart);
  if (RestartToNormal(job.bus, handle) != 0) {
    steps.End(kLogError);
    return FailedAt(JobStep::kRestart);
  }
  steps.End(kLogDone);
  return JobOutcome::kSucceeded;
}
