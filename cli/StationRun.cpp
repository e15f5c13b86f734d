#include "cli/StationRun.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/ConsoleHost.h"
#include "cli/StationConsole.h"
#include "cli/Trust.h"
#include "jobs/CommandMailbox.h"
#include "jobs/DeviceText.h"
#include "platform/Clock.h"
#include "runlog/RunLog.h"
#include "station/StationImage.h"

namespace {

void Say(const CliContext& context, const std::string& text) {
  std::fprintf(context.err, "vela-manager-cli: %s\n", ShownText(text).c_str());
}

StationOptions StationOptionsOf(const CliOptions::Station& s) {
  StationOptions o;
  o.job = !s.dspFile.empty()  ? &UpdateJobOf(Processor::kDsp)
          : !s.uiFile.empty() ? &UpdateJobOf(Processor::kUi)
                              : &JobOf(JobKind::kDetect);
  o.newOnly = s.newOnly;
  o.once = s.once;
  o.repeat = s.repeat;
  o.uniqueSerials = s.uniqueSerials;
  o.count = s.count;
  return o;
}

}  // namespace

int RunStationCommand(const CliOptions& options, const CliContext& context, StationBus bus) {
  if (!CliTrustedKeysUsable(options, context.err)) return kExitUsage;
  StationOptions station = StationOptionsOf(options.station);
  RunFacts facts{"vela-manager-cli", context.version, station.job->command, {}, {}, {}};
  if (station.job->NeedsImage()) {
    const Processor processor = *station.job->processor;
    const std::string& file =
        processor == Processor::kDsp ? options.station.dspFile : options.station.uiFile;
    const std::optional<UpdatePolicy> policy = CliUpdatePolicy(options, context.err);
    if (!policy) return kExitUsage;
    const StationImageChoice image = ChooseStationImage(file, processor, *policy);
    if (!image.ok) {
      Say(context, image.reason);
      return kExitUsage;
    }
    station.image = image.path;
    station.chosen = image.chosen;
    station.policy = std::make_shared<const UpdatePolicy>(*policy);
    facts.image = ChosenImageFacts(*image.chosen);
  }
  // A station that would leave no records must not touch a unit.
  if (!options.logFile.empty()) {
    const AppendResult writable = AppendToFile(options.logFile, {});
    if (!writable.ok) {
      Say(context, "cannot write the log '" + options.logFile + "': " + writable.reason);
      return kExitUsage;
    }
  }

  StationConsole::Options view;
  view.mode = options.json            ? StationConsole::Mode::kJson
              : context.outIsTerminal ? StationConsole::Mode::kTerminal
                                      : StationConsole::Mode::kLines;
  view.out = context.out;
  view.quiet = options.quiet;
  view.logFile = options.logFile;
  view.facts = facts;
  view.columns = [&context] { return context.outIsTerminal ? TerminalColumns(context.out) : 0; };
  view.rows = [&context] { return context.outIsTerminal ? TerminalRows(context.out) : 0; };
  view.nowMs = [] { return ActiveClock().NowMs(); };
  // The hints of a unit that did not pass are those of the single-device command.
  view.hints.command = station.job->code;
  view.hints.file = station.image;
  view.hints.simulated = options.simulate;
  if (context.flashSize && station.job->processor) {
    view.hints.flashSize = context.flashSize(*station.job->processor);
  }
  StationConsole console(view);

  // Each unit's update holds off a suspend while it writes (the job runner).
  Station run(station, std::move(bus), console, [] { return TakeInterrupt(); });
  const StationSummary summary = run.Run();
  if (!console.LogWritten()) {
    Say(context, "some records could not be written to the log '" + options.logFile +
                     "'; the summary names their units");
  }
  return StationExitStatus(summary, console.LogWritten());
}
