#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "cli/CliOptions.h"
#include "platform/DevicePlatform.h"

// Where the command line writes, and what it knows of its streams.
struct CliContext {
  std::FILE* out = stdout;  // the log, or the JSON events
  std::FILE* err = stderr;  // progress, reasons and hints
  bool outIsTerminal = false;
  bool errIsTerminal = false;
  bool sameDestination = false;  // out and err land in one file or pipe
  std::function<int()> errColumns;
  std::string version;
  // The chosen device's platform, asked for what the hints can tell (the
  // simulated device's flash size); null for none.
  DevicePlatform* devicePlatform = nullptr;
};

// Runs the job the options name on the active device platform and returns the
// exit status (0, 1, or 2 when the run log cannot be written). The options'
// action is kRunJob.
int RunCliJob(const CliOptions& options, const CliContext& context);
