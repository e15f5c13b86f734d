#pragma once

#include "bootloader/DeviceDetails.h"
#include "jobs/JobWindow.h"

// The identity record as Detect reports it, after its "DSP Details:" line:
// device, build, serial, hardware version, and the UI processor's fields when
// the record has them.
void ReportDeviceDetails(JobWindow& form, const DeviceDetails& details);
