#include "station/UnitJob.h"

#include <memory>

#include <utility>

#include "jobs/DetailsReport.h"
#include "jobs/DeviceIdentity.h"
#include "jobs/DeviceText.h"
#include "jobs/JobRunner.h"
#include "jobs/LogTexts.h"

std::optional<DeviceDetails> ReadUnitIdentity(JobContext& unit) {
  if (!unit.bus.onlyPath) return std::nullopt;
  return ReadDeviceIdentity(unit.bus, *unit.bus.onlyPath).details;
}

JobResult RunUnitJob(const StationOptions& options, JobContext& unit,
                     const DeviceDetails& details) {
  const JobEntry& job = *options.job;
  if (job.NeedsImage()) {
    // The unit's context is bound to its slot already, on a platform of its
    // own; its identity was read once and a package's check takes it.
    JobRequest request;
    request.fileName = options.image;
    request.policy = options.policy;
    request.chosen = options.chosen;
    request.identity = details;
    RunContext context(unit.window, unit.abort);
    context.bus = unit.bus;
    context.gone = unit.gone;
    context.ending = unit.ending;
    return RunJob(job, std::move(request), context).result;
  }
  unit.window.AppendLog(kLogSeparator);
  unit.window.AppendLog("DSP Details:\r\n");
  // Detect's identification check: a device that Detect refuses is no unit
  // of this line either.
  if (!IsBootloaderIdentity(details)) {
    unit.window.AppendLog(kLogIncorrectDevice);
    return FailedAt(JobStep::kCheckDevice);
  }
  ReportDeviceDetails(unit.window, details);
  return JobOutcome::kSucceeded;
}
