#pragma once

#include "cli/CliApp.h"
#include "cli/CliOptions.h"
#include "station/Station.h"

// Runs the station command on the bus given until Ctrl-C/SIGTERM
// (TakeInterrupt), --count or --once, and returns the exit status: 0 every
// unit passed, 1 any failed or was aborted, 2 the image or the log cannot be
// used.
int RunStationCommand(const CliOptions& options, const CliContext& context, StationBus bus);
