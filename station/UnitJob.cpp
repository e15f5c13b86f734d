#include "station/UnitJob.h"

#include <memory>

#include "bootloader/Bootloader.h"
#include "jobs/DetailsReport.h"
#include "jobs/DeviceText.h"
#include "jobs/Jobs.h"
#include "jobs/LogTexts.h"
#include "jobs/UpdateImage.h"
#include "transport/Discovery.h"

std::optional<DeviceDetails> ReadUnitIdentity(JobContext& unit) {
  DeviceHandle handle = kInvalidDeviceHandle;
  if (!unit.bus.onlyPath) return std::nullopt;
  if (OpenBootloaderAt(unit.bus, *unit.bus.onlyPath, handle, nullptr) != 0) return std::nullopt;
  DeviceDetailsRecord record{};
  const std::uint16_t read = ReadIdentityRecord(unit.bus, handle, record);
  CloseDevice(unit.bus, handle);
  if (read != kIdentityRead) return std::nullopt;
  return ParseDeviceDetails(record);
}

namespace {

JobResult RunUnitUpdate(const StationOptions& options, JobContext& unit, Processor processor) {
  // The unit's context is bound to its slot already, on a platform of its own.
  JobRequest request{.fileName = options.image,
                     .policy = &options.policy,
                     .chosen = nullptr,
                     .devicePath = std::nullopt};
  // Each job takes the image it is handed, so every unit gets its own copy of
  // the checked bytes; without one (a caller that chose none) the job loads
  // the file itself.
  if (options.chosen)
    request.chosen = std::make_shared<ImageChoice>(CopyImageChoice(*options.chosen));
  return RunUpdateJobWith(unit, processor, request);
}

}  // namespace

JobResult RunUnitJob(const StationOptions& options, JobContext& unit,
                     const DeviceDetails& details) {
  switch (options.job) {
    case StationJob::kUpdateDsp:
      return RunUnitUpdate(options, unit, Processor::kDsp);
    case StationJob::kUpdateUi:
      return RunUnitUpdate(options, unit, Processor::kUi);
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
