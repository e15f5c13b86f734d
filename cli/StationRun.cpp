/*
 * Sets up and runs a station from the command line, then turns its outcome into messages and an
 * exit status. Whatever can refuse the run (keys, image, log, journal) is checked first and
 * returns kExitUsage before a console or a Station exists. The console then writes the records,
 * the sender is notified after each one the journal took, and the run polls the console for a
 * journal that failed. These parts hold references to one another and to the function's locals, so
 * their order of declaration matters.
 */
#include "cli/StationRun.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/ConsoleHost.h"
#include "cli/RecordsCommands.h"
#include "cli/StationConsole.h"
#include "cli/Trust.h"
#include "jobs/CommandMailbox.h"
#include "jobs/DeviceText.h"
#include "platform/Clock.h"
#include "records/Journal.h"
#include "records/JournalRecord.h"
#include "records/LineMemory.h"
#include "records/RecordSender.h"
#include "runlog/RunLog.h"
#include "station/StationImage.h"

namespace {

// Writes to context.err, while the view writes to context.out: these messages stay off the stream
// that carries the lines or JSON events.
void Say(const CliContext& context, const std::string& text) {
  std::fprintf(context.err, "vela-manager-cli: %s\n", ShownText(text).c_str());
}

StationOptions StationOptionsOf(const CliOptions::Station& s) {
  StationOptions o;
  // The DSP file is tested first and wins if both files are named; with neither, the station only
  // detects.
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
  // A detect-only station never reaches CliUpdatePolicy below, so a bad --trusted-key file has to
  // be refused here. This call does not name ignored installed keys; CliUpdatePolicy does, so they
  // are named once.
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
    // The local policy ends with this block; the station's options need a copy that lasts for the
    // run.
    station.policy = std::make_shared<const UpdatePolicy>(*policy);
    facts.image = ChosenImageFacts(*image.chosen);
  }
  if (options.station.skipDone) {
    // Shared because doneAtLine below outlives this block and keeps using it.
    const auto memory =
        std::make_shared<LineMemory>(options.records, DatabaseNamed(options.records),
                                     [&context](const std::string& line) { Say(context, line); });
    const std::string command = station.job->command;
    const std::string sha256 = facts.image ? facts.image->sha256 : std::string();
    const std::optional<PackageFacts> package =
        facts.image ? facts.image->package : std::optional<PackageFacts>();
    const bool dsp = station.job->processor == Processor::kDsp;
    // No value means the unit is not known as done; a text says why it is. The build is compared
    // first, from the details at hand: a unit showing 1.3 against a package of 1.4 is not done,
    // whatever the memory holds.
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
    const AppendResult writable = CanAppendRecord(options.logFile);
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
  // --json wins even on a terminal; redrawing in place is chosen only when the output is one.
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
    // Captures the pointer by reference, so sender must stay declared before the console that
    // calls this.
    view.recorded = [&sender] { sender->Notify(); };
  }
  view.facts = facts;
  // 0 stands for an unknown size, for which the view takes 80 columns and 24 rows.
  view.columns = [&context] { return context.outIsTerminal ? TerminalColumns(context.out) : 0; };
  view.rows = [&context] { return context.outIsTerminal ? TerminalRows(context.out) : 0; };
  view.nowMs = [] { return ActiveClock().NowMs(); };
  // The hints of a unit that did not pass are those of the single-device command.
  view.hints.job = station.job->kind;
  view.hints.file = station.image;
  view.hints.simulated = options.simulate;
  // The context that main builds for a station has no flashSize, and calling an empty
  // std::function throws.
  if (context.flashSize && station.job->processor) {
    view.hints.flashSize = context.flashSize(*station.job->processor);
  }
  StationConsole console(view);

  // Each unit's update holds off a suspend while it writes (the job runner).
  // A journal that stops taking records stops the station: the units after
  // would have none.
  Station run(station, std::move(bus), console,
              [&console] { return TakeInterrupt() || !console.JournalWritten(); });
  const StationSummary summary = run.Run();
  if (sender) {
    // Finished only after the run, when no further record can come. Records still waiting are kept
    // in the journal, so they are reported but leave the exit status alone.
    const OutboxResult last = sender->Finish();
    if (last.waiting > 0) {
      Say(context, std::to_string(last.waiting) +
                       " records wait in the journal for the line's database "
                       "(vela-manager-cli records sync sends them)");
    }
  }
  if (!console.LogWritten()) {
    Say(context, "some records could not be written to the log '" + options.logFile +
                     "'; the summary names their units");
  }
  // Comes before the summary's status: a lost journal record gives kExitUsage even if every unit
  // passed, while a lost log record is left to StationExitStatus to weigh.
  if (!console.JournalWritten()) {
    Say(context, "the journal '" + journal + "' could not take a unit's record (" +
                     console.JournalProblem() + "); the station stopped");
    return kExitUsage;
  }
  return StationExitStatus(summary, console.LogWritten());
}
