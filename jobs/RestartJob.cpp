// The restart job: leaves the bootloader without an update. The restart
// request follows a connect, as it does at the end of an update.

#include "bootloader/Bootloader.h"
#include "jobs/Jobs.h"
#include "jobs/LogTexts.h"

JobResult RunRestartJobWith(JobContext& job) {
  JobWindow& form = job.window;
  job.abort.store(0);
  DeviceHandle handle = kInvalidDeviceHandle;

  form.AppendLog(kLogSeparator);
  form.AppendLog(kLogConnect);
  if (EstablishConnection(job.bus, handle) != 0) {
    form.AppendLog(kLogError);
    // A device that opened but refused the connection is closed the way an
    // update closes it; with nothing opened this does nothing.
    RestartToNormal(job.bus, handle);
    return FailedAt(JobStep::kConnect);
  }
  form.AppendLog(kLogDone);
  form.AppendLog(kLogRestart);
  if (RestartToNormal(job.bus, handle) != 0) {
    form.AppendLog(kLogError);
    return FailedAt(JobStep::kRestart);
  }
  form.AppendLog(kLogDone);
  return JobOutcome::kSucceeded;
}

JobResult RunRestartJob(JobWindow& form, const JobRequest& request) {
  return RunWithProcessContext(form, request, RunRestartJobWith);
}
