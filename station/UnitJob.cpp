#include "station/UnitJob.h"

#include "bootloader/Bootloader.h"
#include "jobs/DetailsReport.h"
#include "jobs/DeviceText.h"
#include "jobs/Jobs.h"
#include "jobs/LogTexts.h"
#include "transport/Discovery.h"

std::optional<DeviceDetails> ReadUnitIdentity(JobContext& unit) {
  DeviceHandle handle = kInvalidDeviceHandle;
  if (OpenBootloaderAt(unit.bus, unit.bus.onlyPath, handle, nullptr) != 0) return std::nullopt;
  DeviceDetailsRecord record{};
  const std::uint16_t read = ReadIdentityRecord(unit.bus, handle, record);
  CloseDevice(unit.bus, handle);
  if (read != kIdentityRead) return std::nullopt;
  return ParseDeviceDetails(record);
}

JobResult RunUnitJob(StationJob job, JobContext& unit, const DeviceDetails& details) {
  switch (job) {
    case StationJob::kUpdateDsp:
      return RunUpdateDspJobWith(unit);
    case StationJob::kUpdateUi:
      return RunUpdateUiJobWith(unit);
    case StationJob::kDetectOnly:
      break;
  }
  unit.window.AppendLog(kLogSeparator);
  unit.window.AppendLog("DSP Details:\r\n");
  ReportDeviceDetails(unit.window, details);
  return JobOutcome::kSucceeded;
}

std::string UnitSerial(const DeviceDetails& details) {
  if (details.serialNumber.find_first_not_of(" \t") == std::string::npos) return {};
  return EscapedDeviceText(details.serialNumber);
}
