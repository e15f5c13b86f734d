#pragma once

#include <string>
#include <vector>

// What the window program's command line asks for.
struct WindowOptions {
  enum class Action { kRunWindow, kHelp, kVersion, kUsageError };
  Action action = Action::kRunWindow;
  bool simulate = false;
  std::string text;  // kHelp: the help; kVersion: the version line; kUsageError: the reason
};

// args without the program name.
WindowOptions ParseWindowOptions(const std::vector<std::string>& args, const char* version);

// Exit status of a usage error.
inline constexpr int kExitUsageError = 2;
