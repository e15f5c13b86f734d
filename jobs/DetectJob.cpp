// The Detect job: finds the bootloader, reads its identity record and reports
// it. It neither connects nor restarts: the device stays in its bootloader.

#include <string>
#include <string_view>

#include "bootloader/DeviceDetails.h"
#include "bootloader/Requests.h"
#include "jobs/CommandMailbox.h"
#include "jobs/DeviceText.h"
#include "jobs/Jobs.h"
#include "jobs/LogTexts.h"
#include "transport/Discovery.h"
#include "transport/Transfers.h"

namespace {

std::string Dotted(const std::array<std::uint8_t, 4>& parts) {
  // Unsigned decimal, so a byte of 255 never shows as a negative number.
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += '.';
    text += std::to_string(static_cast<unsigned>(parts[i]));
  }
  return text;
}

void ReportDetails(JobWindow& form, const DeviceDetails& d) {
  form.AppendLog("Dev ID:\t" + EscapedDeviceText(d.deviceId) + "\r\n");
  form.AppendLog("Build:\t" + Dotted(d.dspBuild) + ' ' + DspBuildKindLetter(d.dspBuildKind) +
                 "\r\n");
  form.AppendLog("Dev SN:\t" + EscapedDeviceText(d.serialNumber) + "\r\n");
  form.AppendLog("HW Ver:\t" + std::to_string(static_cast<unsigned>(d.hwVersionMajor)) + '.' +
                 std::to_string(static_cast<unsigned>(d.hwVersionMinor)) + "\r\n");
  if (!d.hasUiFields) return;
  form.AppendLog(kLogShortSeparator);
  form.AppendLog("UI CPU Details:\r\n");
  form.AppendLog("Build:\t" + Dotted(d.uiBuild) + "\r\n");
  form.AppendLog("Dev ID:\t" + EscapedDeviceText(d.uiDeviceId) + "\r\n");
}

JobResult Stopped(JobStep step) {
  JobResult result(JobOutcome::kFailed);
  result.stoppedAt = step;
  return result;
}

}  // namespace

JobResult RunDetectJob(JobWindow& form) {
  AbortRequested.store(0);
  DeviceHandle handle = kInvalidDeviceHandle;

  form.AppendLog(kLogSeparator);
  form.AppendLog("Looking for Vela bootloader...");
  if (OpenBootloader(handle) != 0) {
    form.AppendLog("Not found!\r\n");
    return Stopped(JobStep::kFindDevice);
  }
  form.AppendLog(kLogDone);
  form.AppendLog("Reading details...");

  if (VendorWrite(handle, reqDetailsStart, nullptr, 0, 0) != kTransferOk) {
    form.AppendLog("Error1!\r\n");
    CloseDevice(handle);
    return Stopped(JobStep::kReadDetails);
  }
  DeviceDetailsRecord record{};
  if (VendorRead(handle, reqDetailsRead, record.data(), kDeviceDetailsSize) != kTransferOk) {
    form.AppendLog("Error2!\r\n");
    CloseDevice(handle);
    return Stopped(JobStep::kReadDetails);
  }
  form.AppendLog(kLogDone);
  form.AppendLog(kLogShortSeparator);
  form.AppendLog("DSP Details:\r\n");

  const DeviceDetails details = ParseDeviceDetails(record);
  if (std::string_view(details.deviceId).find(BootloaderId) == std::string_view::npos) {
    form.AppendLog("Incorrect device, exit!\r\n");
    CloseDevice(handle);
    return Stopped(JobStep::kCheckDevice);
  }
  ReportDetails(form, details);
  CloseDevice(handle);
  return JobOutcome::kSucceeded;
}
