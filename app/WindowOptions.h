#pragma once

#include <cstdio>
#include <optional>
#include <string>

// What the window program's command line asks for. Read before the toolkit starts,
// so that --help, --version and a usage error need no display.
struct WindowOptions {
  enum class Action { kOpenWindow, kHelp, kVersion, kUsageError };
  Action action = Action::kOpenWindow;
  bool simulate = false;
  std::string error;  // kUsageError: the one-line reason
};

WindowOptions ParseWindowOptions(int argc, const char* const* argv);

// The synopsis that --help prints.
const char* WindowUsage();

// Answers --help, --version and a usage error on out or err and returns the exit
// status; nullopt when the window is to open.
std::optional<int> AnswerWithoutWindow(const WindowOptions& options, std::FILE* out,
                                       std::FILE* err);
