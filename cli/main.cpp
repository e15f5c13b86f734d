// vela-manager-cli: the headless front end. Runs one job on the chosen device
// with the log on standard output and the progress on standard error.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/CliApp.h"
#include "cli/CliOptions.h"
#include "cli/ConsoleHost.h"
#include "cli/StationRun.h"
#include "devices/DeviceChoice.h"
#include "devices/StationDevices.h"
#include "jobs/DeviceText.h"
#include "platform/Clock.h"
#include "records/Journal.h"

#ifndef VELA_VERSION
#define VELA_VERSION "0.3.0"
#endif

namespace {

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

CliContext ConsoleContext() {
  CliContext context;
  context.outIsTerminal = IsTerminal(stdout);
  context.errIsTerminal = IsTerminal(stderr);
  context.sameDestination = SameDestination(stdout, stderr);
  context.errColumns = [] { return TerminalColumns(stderr); };
  context.version = VELA_VERSION;
  context.defaultJournal = DefaultJournalPath();
  return context;
}

// The station owns its bus: it lists it, and hands each job a platform of its own.
int RunStation(const CliOptions& options) {
  StationDevices devices(options.simulate);
  if (!devices.Error().empty()) {
    std::fprintf(stderr, "vela-manager-cli: %s\n", devices.Error().c_str());
    return kExitUsage;
  }
  StationBus bus;
  bus.watcher = &devices.Watcher();
  bus.platformForJob = [&devices] { return devices.PlatformForJob(); };
  return RunStationCommand(options, ConsoleContext(), std::move(bus));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const CliOptions options = ParseCliOptions(args);
  switch (options.action) {
    case CliOptions::Action::kHelp:
      std::fputs(options.help.c_str(), stdout);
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
  if (options.command == CliCommand::kStation) return RunStation(options);
  // The records' commands touch no device.
  if (options.command == CliCommand::kHistory || options.command == CliCommand::kRecords) {
    return RunCli(options, ConsoleContext());
  }
  ChosenDevice device(options.simulate, TapOptions(options, args));
  if (!device.Ready()) {
    std::fprintf(stderr, "vela-manager-cli: %s\n", ShownText(device.Error()).c_str());
    return kExitUsage;
  }
  CliContext context = ConsoleContext();
  // Without --replay-timing a replay runs at once, the job's own waits too.
  ImmediateClock replayClock;
  if (!options.replay.empty() && !options.replayTiming) context.jobClock = &replayClock;
  context.accessHint = [&device] { return device.AccessHint(); };
  context.flashSize = [&device](Processor p) { return device.KnownFlashSize(p); };
  context.accessHintFor = [&device](const std::string& path) { return device.AccessHintFor(path); };
  context.finishSession = [&device]() -> std::optional<SessionEnd> {
    const std::optional<SessionTap::Problem> problem = device.FinishSession();
    if (!problem) return std::nullopt;
    return SessionEnd{problem->text, problem->failsSession, problem->recordingIncomplete};
  };
  return RunCli(options, context);
}
