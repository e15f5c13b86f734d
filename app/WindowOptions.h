#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "devices/DeviceChoice.h"

// What the window program is started with: --simulate, --log FILE, and
// --record FILE or --replay FILE [--replay-timing] (as on the command line), or
// --help or --version. Read before the toolkit starts, so that --help, --version and a
// usage error need no display; any other argument is a usage error.
struct WindowOptions {
  enum class Action { kOpenWindow, kHelp, kVersion, kUsageError };
  Action action = Action::kOpenWindow;
  bool simulate = false;
  SessionTapOptions tap;
  std::string logFile;                   // --log FILE: append a record of each job's run to FILE
  bool requireSigned = false;            // --require-signed: update only from signed packages
  std::vector<std::string> trustedKeys;  // --trusted-key PUB, repeatable
  std::string journal;                   // --journal FILE: the journal of every update
  bool noJournal = false;                // --no-journal: keep none
  std::string records;                   // --records CONN: the line's database
  std::string error;  // non-empty (kUsageError): the options cannot be used, and why
};

WindowOptions ParseWindowOptions(int argc, char** argv);

// The synopsis and the options, as every window program describes them.
const char* WindowSynopsis();

// How a window program ends during an update, which its --help says last: the
// Qt window on a signal or the display's loss, the native window on its close
// or the end of the Windows session.
enum class UpdateEnding { kSignals, kWindowsSession };

// What a window program's --help prints: the synopsis and how it ends.
const std::string& WindowUsage(UpdateEnding ending = UpdateEnding::kSignals);

// What --help, --version or a usage error tell the user, and the exit status.
struct WindowlessAnswer {
  std::string text;
  bool isError;  // for standard error rather than standard output
  int status;
};

// The answer to --help (the usage text given), --version or a usage error;
// nullopt when the window is to open.
std::optional<WindowlessAnswer> AnswerFor(const WindowOptions& options, const std::string& usage);

// Answers --help, --version and a usage error on out or err and returns the exit
// status; nullopt when the window is to open.
std::optional<int> AnswerWithoutWindow(const WindowOptions& options, std::FILE* out,
                                       std::FILE* err);
