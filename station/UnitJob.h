#pragma once

#include <optional>
#include <string>

#include "bootloader/DeviceDetails.h"
#include "jobs/JobContext.h"
#include "jobs/JobResult.h"
#include "station/StationTypes.h"

// The identity record of the device at the context's slot, read once before
// its job: opened, read as Detect reads it, closed. nullopt when the device
// does not open or does not give its record.
std::optional<DeviceDetails> ReadUnitIdentity(JobContext& unit);

// The unit's job with its context. Detect-only reports the identity already
// read and touches the device no more; an update writes the station's checked
// image.
JobResult RunUnitJob(const StationOptions& options, JobContext& unit, const DeviceDetails& details);
