// vela-manager-cli: the headless front end. Runs one job on the chosen device
// with the log on standard output and the progress on standard error.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/CliOptions.h"
#include "cli/CliRun.h"
#include "cli/ConsoleHost.h"
#include "cli/ConsoleWindow.h"
#include "cli/Hints.h"
#include "devices/DeviceChoice.h"
#include "jobs/CommandMailbox.h"

#ifndef VELA_VERSION
#define VELA_VERSION "0.3.0"
#endif

namespace {

std::string AbsolutePath(const std::string& file) {
  if (file.empty()) return file;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  return ec ? file : absolute.string();
}

// What the recorder and the player are told: the command as given, with the
// image's path made absolute as the job sees it.
SessionTapOptions TapOptions(const CliOptions& options, const std::vector<std::string>& args) {
  SessionTapOptions tap;
  tap.recordPath = options.record;
  tap.replayPath = options.replay;
  tap.replayTiming = options.replayTiming;
  tap.header.program = "vela-manager-cli";
  tap.header.programVersion = VELA_VERSION;
  tap.header.command = args;
  for (std::string& word : tap.header.command) {
    if (!options.file.empty() && word == options.file) word = AbsolutePath(word);
  }
  return tap;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const CliOptions options = ParseCliOptions(args);
  switch (options.action) {
    case CliOptions::Action::kHelp:
      std::fputs(CliUsage(), stdout);
      return kExitSucceeded;
    case CliOptions::Action::kVersion:
      std::printf("vela-manager-cli %s\n", VELA_VERSION);
      return kExitSucceeded;
    case CliOptions::Action::kUsageError:
      std::fprintf(stderr, "vela-manager-cli: %s (see --help)\n", options.error.c_str());
      return kExitUsage;
    case CliOptions::Action::kRunJob:
      break;
  }

  InstallInterruptHandler();
  KeepRunningWithoutReader();
  ChosenDevice device(options.simulate, TapOptions(options, args));
  if (!device.Ready()) {
    std::fprintf(stderr, "vela-manager-cli: %s\n", device.Error().c_str());
    return kExitUsage;
  }
  ConsoleWindow::Streams streams;
  streams.progressIsTerminal = IsTerminal(stderr);
  streams.logIsTerminal = IsTerminal(stdout);
  streams.sharedDestination = SameDestination(stdout, stderr);
  streams.progressColumns = [] { return TerminalColumns(stderr); };
  ConsoleWindow window(streams, AbsolutePath(options.file));
  JobResult result;
  const JobOutcome outcome = RunJobOnWorker(options.command, window, &result);
  const std::optional<SessionTap::Problem> session = device.FinishSession();
  // A replay that left its recording says so; what to check on a device is moot then.
  const bool diverged = session && session->failsSession;
  if (outcome != JobOutcome::kSucceeded && !diverged) {
    const std::string problem = device.AccessHint();
    if (!problem.empty()) std::fprintf(stderr, "vela-manager-cli: %s\n", problem.c_str());
    const std::string hints = JobHints(
        result,
        {options.command, options.file,
         device.KnownFlashSize(options.command == cmdUpdateUi ? Processor::kUi : Processor::kDsp)});
    std::fputs(hints.c_str(), stderr);
  }
  if (session) std::fprintf(stderr, "vela-manager-cli: %s\n", session->text.c_str());
  const bool failed = outcome != JobOutcome::kSucceeded || diverged;
  return failed ? kExitJobFailed : kExitSucceeded;
}
