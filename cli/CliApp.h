#pragma once

#include <cstdio>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "cli/CliOptions.h"
#include "bootloader/Bootloader.h"

// Where the command line writes, and what it knows of its streams.
struct CliContext {
  std::FILE* out = stdout;  // the log, or the JSON events
  std::FILE* err = stderr;  // progress, reasons and hints
  bool outIsTerminal = false;
  bool errIsTerminal = false;
  bool sameDestination = false;  // out and err land in one file or pipe
  std::function<int()> errColumns;
  std::string version;
  // What a person can do about a device this user may not open (the udev
  // rule), asked after a job that failed; none or empty: nothing to say.
  std::function<std::string()> accessHint;
  // The chosen device's flash size for a processor, where it is known (the
  // simulated device), for the hints.
  std::function<std::optional<std::uint32_t>(Processor)> flashSize;
};

// Runs the job the options name on the active device platform and returns the
// exit status (0, 1, or 2 when the run log cannot be written). The options'
// action is kRunJob.
int RunCliJob(const CliOptions& options, const CliContext& context);
