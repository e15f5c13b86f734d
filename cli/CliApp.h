#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "bootloader/Bootloader.h"
#include "cli/CliOptions.h"
#include "platform/Clock.h"

// What a recording or a replay has to say at the end of the session.
struct SessionEnd {
  std::string text;                  // one line for standard error
  bool failsRun = false;             // a replay left its recording: the run fails
  bool recordingIncomplete = false;  // --record could not be written in full: exit 2
};

// Where the command line writes, and what it knows of its streams.
struct CliContext {
  std::FILE* out = stdout;  // the log, the JSON events, the device list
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
  // Ends the recording or replay after the run (none: there is neither).
  std::function<std::optional<SessionEnd>()> finishSession;
  // The clock the job runs on (a replay without its recorded delays: one whose
  // sleeps pass at once); null: the active clock.
  Clock* jobClock = nullptr;
  // The journal the updates' records go to without --journal (the user's
  // own); empty: none unless --journal names one.
  std::string defaultJournal;
  // The same for the device at a path (for `list`).
  std::function<std::string(const std::string& path)> accessHintFor;
};

// The file's absolute path (as the job and the records name it); the name as
// given when it cannot be had.
std::string AbsolutePath(const std::string& file);

// The journal of this run's updates under these options: --journal's file,
// none with --no-journal, else the context's default ("" for none).
std::string JournalPathOf(const CliOptions& options, const CliContext& context);

// Runs what the options name (kRunJob) on the active device platform and
// returns the exit status: 0, 1, or 2 when the run log cannot be written.
int RunCli(const CliOptions& options, const CliContext& context);
