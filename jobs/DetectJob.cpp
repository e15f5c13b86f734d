// The Detect job: finds the bootloader, reads its identity record and reports
// it. It neither connects nor restarts: the device stays in its bootloader.

#include <string>

#include "jobs/DetailsReport.h"
#include "jobs/DeviceIdentity.h"
#include "jobs/Jobs.h"
#include "jobs/LogTexts.h"
#include "jobs/StepLog.h"

JobResult RunDetectJobWith(JobContext& job, const JobRequest&) {
  JobWindow& form = job.window;
  job.abort.store(0);
  StepLog steps(form);

  form.AppendLog(kLogSeparator);
  steps.Begin(JobStep::kFindDevice, "Looking for Vela bootloader...");
  const IdentityRead read = ReadDeviceIdentity(job.bus);
  if (read.failure == IdentityRead::Failure::kNotFound) {
    steps.End("Not found!\r\n");
    return FailedAt(JobStep::kFindDevice);
  }
  steps.End(kLogDone);
  steps.Begin(JobStep::kReadDetails, "Reading details...");
  if (!read.Read()) {
    steps.End(read.failure == IdentityRead::Failure::kStartFailed ? "Error1!\r\n" : "Error2!\r\n");
    return FailedAt(JobStep::kReadDetails);
  }
  steps.End(kLogDone);
  form.AppendLog(kLogShortSeparator);
  form.AppendLog("DSP Details:\r\n");
  if (!IsBootloaderIdentity(*read.details)) {
    form.AppendLog(kLogIncorrectDevice);
    return FailedAt(JobStep::kCheckDevice);
  }
  ReportDeviceDetails(form, *read.details);
  return JobOutcome::kSucceeded;
}
