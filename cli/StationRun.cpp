#include "cli/StationRun.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/ConsoleHost.h"
#include "cli/RecordsCommands.h"
#include "cli/StationConsole.h"
#include "cli/Trust.h"
#include "platform/Clock.h"
#include "platform/SleepInhibitor.h"
#include "records/Journal.h"
#include "records/JournalRecord.h"
#include "records/LineMemory.h"
#include "records/RecordSender.h"
#include "runlog/RunLog.h"
#include "station/StationImage.h"

namespace {

void Say(const CliContext& context, const std::string& text) {
  std::fprintf(context.err, "vela-manager-cli: %s\n", text.c_str());
}

StationOptions StationOptionsOf(const CliOptions::Station& s) {
  StationOptions o;
  o.job = !s.dspFile.empty()  ? StationJob::kUpdateDsp
          : !s.uiFile.empty() ? StationJob::kUpdateUi
                              : StationJob::kDetectOnly;
  o.newOnly = s.newOnly;
  o.once = s.once;
  o.repeat = s.repeat;
  o.uniqueSerials = s.uniqueSerials;
  o.count = s.count;
  return o;
}

const char* JobCommandName(StationJob job) {
  switch (job) {
    case StationJob::kUpdateDsp:
      return "update-dsp";
    case StationJob::kUpdateUi:
      return "update-ui";
    case StationJob::kDetectOnly:
      break;
  }
  return "detect";
}

}  // namespace

int RunStationCommand(const CliOptions& options, const CliContext& context, StationBus bus) {
  StationOptions station = StationOptionsOf(options.station);
  RunFacts facts{"vela-manager-cli", context.version, JobCommandName(station.job), {}, {}, {}};
  if (station.job != StationJob::kDetectOnly) {
    const bool dsp = station.job == StationJob::kUpdateDsp;
    const std::string& file = dsp ? options.station.dspFile : options.station.uiFile;
    const std::optional<UpdatePolicy> policy = CliUpdatePolicy(options, context.err);
    if (!policy) return kExitUsage;
    const StationImageChoice image =
        ChooseStationImage(file, dsp ? Processor::kDsp : Processor::kUi, *policy);
    if (!image.ok) {
      Say(context, image.reason);
      return kExitUsage;
    }
    station.image = image.path;
    station.chosen = image.chosen;
    station.policy = *policy;
    facts.image = ChosenImageFacts(*image.chosen);
  }
  if (options.station.skipDone) {
    const auto memory =
        std::make_shared<LineMemory>(options.records, DatabaseNamed(options.records),
                                     [&context](const std::string& line) { Say(context, line); });
    const std::string command = JobCommandName(station.job);
    const std::string sha256 = facts.image ? facts.image->sha256 : std::string();
    const std::optional<PackageFacts> package =
        facts.image ? facts.image->package : std::optional<PackageFacts>();
    const bool dsp = station.job == StationJob::kUpdateDsp;
    station.doneAtLine = [memory, command, sha256, package,
                          dsp](const DeviceDetails& unit) -> std::optional<std::string> {
      // A package's unit must still show the package's build: one flashed
      // with something else since is done again.
      if (package && (dsp ? DspBuildText(unit) : UiBuildText(unit)) != package->versionText) {
        return std::nullopt;
      }
      if (!memory->PassedWith(unit, command, sha256)) return std::nullopt;
      return std::string("passed with this ") + (package ? "package" : "image") +
             " at the line before";
    };
  }
  // A station that would leave no records must not touch a unit.
  if (!options.logFile.empty()) {
    const AppendResult writable = AppendToFile(options.logFile, {});
    if (!writable.ok) {
      Say(context, "cannot write the log '" + options.logFile + "': " + writable.reason);
      return kExitUsage;
    }
  }

  const std::string journal = JournalPathOf(options, context);
  if (!journal.empty()) {
    const AppendResult writable = JournalWritable(journal);
    if (!writable.ok) {
      Say(context, "cannot write the journal '" + journal + "': " + writable.reason +
                       " (--journal FILE chooses another, --no-journal keeps none)");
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
  view.journal = journal;
  view.stationName = StationName(options.stationName);
  // The line's database gets the records from the journal on a thread of its
  // own: a database that is down or slow holds up no unit.
  std::unique_ptr<RecordSender> sender;
  if (!options.records.empty()) {
    sender =
        std::make_unique<RecordSender>(journal, options.records, DatabaseNamed(options.records),
                                       [&context](const std::string& line) { Say(context, line); });
    view.recorded = [&sender] { sender->Notify(); };
  }
  view.facts = facts;
  view.columns = [&context] { return context.outIsTerminal ? TerminalColumns(context.out) : 0; };
  view.nowMs = [] { return ActiveClock().NowMs(); };
  StationConsole console(view);

  // A suspend halfway through would leave units partly written.
  const std::unique_ptr<SleepInhibition> awake = ActiveSleepInhibitor().Acquire();
  // A journal that stops taking records stops the station: the units after
  // would have none.
  Station run(station, std::move(bus), console,
              [&console] { return TakeInterrupt() || !console.JournalWritten(); });
  const StationSummary summary = run.Run();
  if (sender) {
    const OutboxResult last = sender->Finish();
    if (last.waiting > 0) {
      Say(context, std::to_string(last.waiting) +
                       " records wait in the journal for the line's database "
                       "(vela-manager-cli records sync sends them)");
    }
  }
  if (!console.LogWritten()) {
    Say(context, "some records could not be written to the log '" + options.logFile + "'");
  }
  if (!console.JournalWritten()) {
    Say(context, "the journal '" + journal + "' could not take a unit's record (" +
                     console.JournalProblem() + "); the station stopped");
    return kExitUsage;
  }
  return StationExitStatus(summary);
}
