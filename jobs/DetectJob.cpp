// The Detect job: finds the bootloader, reads its identity record and reports
// it. It neither connects nor restarts: the device stays in its bootloader.

#include <string>
#include <string_view>

#include "bootloader/Bootloader.h"
#include "bootloader/DeviceDetails.h"
#include "bootloader/Requests.h"
#include "jobs/DetailsReport.h"
#include "jobs/Jobs.h"
#include "jobs/LogTexts.h"
#include "transport/Discovery.h"
#include "transport/Transfers.h"

// Runs in a straight line, logging how each step went and returning at the first failure with the
// step that failed. Once OpenBootloader has succeeded, each return path must close handle first.
JobResult RunDetectJobWith(JobContext& job) {
  JobWindow& form = job.window;
  job.abort.store(0);
  DeviceHandle handle = kInvalidDeviceHandle;

  form.AppendLog(kLogSeparator);
  form.AppendLog("Looking for Vela bootloader...");
  if (OpenBootloader(job.bus, handle) != 0) {
    form.AppendLog("Not found!\r\n");
    return FailedAt(JobStep::kFindDevice);
  }
  form.AppendLog(kLogDone);
  form.AppendLog("Reading details...");

  DeviceDetailsRecord record{};
  const std::uint16_t read = ReadIdentityRecord(job.bus, handle, record);
  if (read != kIdentityRead) {
    // Error1 means the read could not be started, Error2 any other failure of it.
    form.AppendLog(read == kIdentityStartFailed ? "Error1!\r\n" : "Error2!\r\n");
    CloseDevice(job.bus, handle);
    return FailedAt(JobStep::kReadDetails);
  }
  form.AppendLog(kLogDone);
  form.AppendLog(kLogShortSeparator);
  form.AppendLog("DSP Details:\r\n");

  const DeviceDetails details = ParseDeviceDetails(record);
  // BootloaderId may stand anywhere in the device's ID. The check comes before
  // ReportDeviceDetails, so a device of another kind is closed without its details being logged.
  if (std::string_view(details.deviceId).find(BootloaderId) == std::string_view::npos) {
    form.AppendLog("Incorrect device, exit!\r\n");
    CloseDevice(job.bus, handle);
    return FailedAt(JobStep::kCheckDevice);
  }
  ReportDeviceDetails(form, details);
  CloseDevice(job.bus, handle);
  return JobOutcome::kSucceeded;
}

// RunWithProcessContext supplies the JobContext, so the job's body reaches bus, window and abort
// flag only through its argument.
JobResult RunDetectJob(JobWindow& form, const JobRequest& request) {
  return RunWithProcessContext(form, request, RunDetectJobWith);
}
