#pragma once

#include <string>
#include <vector>

#include "app/WindowOptions.h"

// What the window program's command line asks for: to run the window on the
// device that the device options choose, or to tell the user something and end.
struct CommandLine {
  enum class Action { kRunWindow, kHelp, kVersion, kUsageError };
  Action action = Action::kRunWindow;
  WindowOptions device;  // kRunWindow: --simulate, --record, --replay
  std::string text;      // kHelp: the help; kVersion: the version line; kUsageError: the reason
};

// args: the whole command line, the program's name first.
CommandLine ParseCommandLine(const std::vector<std::string>& args, const char* version);

// Exit status of a usage error.
inline constexpr int kExitUsageError = 2;
