/*
 * Writes a parsed identity record to the window's log, one labelled line per field; the ID and
 * serial texts are escaped here because they are the device's own bytes.
 */
#include "jobs/DetailsReport.h"

#include <string>

#include "jobs/DeviceText.h"
#include "jobs/LogTexts.h"

void ReportDeviceDetails(JobWindow& form, const DeviceDetails& d) {
  form.AppendLog("Dev ID:\t" + EscapedDeviceText(d.deviceId) + "\r\n");
  form.AppendLog("Build:\t" + DspBuildText(d) + "\r\n");
  form.AppendLog("Dev SN:\t" + EscapedDeviceText(d.serialNumber) + "\r\n");
  form.AppendLog("HW Ver:\t" + HwVersionText(d) + "\r\n");
  if (!d.hasUiFields) return;
  form.AppendLog(kLogShortSeparator);
  form.AppendLog("UI CPU Details:\r\n");
  form.AppendLog("Build:\t" + UiBuildText(d) + "\r\n");
  form.AppendLog("Dev ID:\t" + EscapedDeviceText(d.uiDeviceId) + "\r\n");
}
