// vela-manager-cli: the headless front end. Runs one job on the chosen device
// with the log on standard output and the progress on standard error.

#include <cstdio>
#include <string>
#include <vector>

#include "cli/CliApp.h"
#include "cli/CliOptions.h"
#include "cli/ConsoleHost.h"
#include "devices/DeviceChoice.h"

#ifndef VELA_VERSION
#define VELA_VERSION "0.3.0"
#endif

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
  ChosenDevice device(options.simulate);
  CliContext context;
  context.outIsTerminal = IsTerminal(stdout);
  context.errIsTerminal = IsTerminal(stderr);
  context.sameDestination = SameDestination(stdout, stderr);
  context.errColumns = [] { return TerminalColumns(stderr); };
  context.version = VELA_VERSION;
  context.accessHint = [&device] { return device.AccessHint(); };
  context.flashSize = [&device](Processor p) { return device.KnownFlashSize(p); };
  context.accessHintFor = [&device](const std::string& path) { return device.AccessHintFor(path); };
  return RunCli(options, context);
}
