#pragma once

#include <cstdint>

#include "cli/ConsoleWindow.h"
#include "jobs/JobResult.h"
#include "jobs/JobWindow.h"

// Runs one job on the worker thread the way the window does: post the command,
// wait until the worker is done with it, then stop the worker through the
// mailbox. Ctrl-C (TakeInterrupt) while the job runs sets AbortRequested once;
// further presses are ignored. Returns how the job ended (kNone when the worker
// ended without finishing it); result, when given, receives where and why it
// stopped.
JobOutcome RunJobOnWorker(std::uint8_t command, ConsoleWindow& window, JobResult* result = nullptr);
