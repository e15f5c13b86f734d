#include "app/WindowSession.h"

#include <optional>
#include <utility>

#include "app/WindowPolicy.h"
#include "app/common/SettingsLocation.h"
#include "app/common/WorkingFolder.h"
#include "jobs/DeviceText.h"
#include "platform/HostServices.h"
#include "platform/RealPlatform.h"
#include "records/Journal.h"
#include "records/JournalRecord.h"
#include "records/LineDatabase.h"
#include "records/RecordSender.h"
#include "runlog/RunLog.h"

WindowSession::WindowSession(const WindowOptions& options)
    : options_(options), device_(options.simulate, options.tap) {
  if (!device_.Ready()) {
    problem_ = ShownText(device_.Error());
    return;
  }
  // Which packages the updates take: set before the worker starts. The
  // settings file is the one the window keeps its place in.
  const std::string settingsFile = SettingsFileFor(CurrentWorkingFolder());
  WindowPolicy read = ReadWindowPolicy(options, settingsFile);
  const PolicyProblems& problems = read.problems;
  policy_ = std::make_shared<const UpdatePolicy>(std::move(read.policy));
  journal_ = options.noJournal          ? std::string()
             : !options.journal.empty() ? options.journal
                                        : WindowJournalPath(settingsFile);
  if (!journal_.empty()) {
    const AppendResult writable = JournalWritable(journal_);
    if (!writable.ok && !options.journal.empty()) {
      // A journal asked for by name that cannot be kept: the window does not open.
      problem_ = ShownText("cannot write the journal '" + journal_ + "': " + writable.reason);
      return;
    }
    if (!writable.ok) WriteDebuggerOutput(("Journal " + journal_ + ": " + writable.reason).c_str());
  }
  records_ = !options.records.empty() ? options.records : WindowDatabase(settingsFile);
  if (!records_.empty()) {
    if (const std::string problem = ConnectionProblem(records_); !problem.empty()) {
      problem_ = "the line's database: " + problem;
      return;
    }
    if (journal_.empty()) {
      problem_ =
          "the line's database takes its records from the journal: there is none "
          "(--no-journal, or Records/Journal=none)";
      return;
    }
    // The journal is the outbox: each update's record goes on from there, on
    // a thread of its own, so a database that is down or slow never holds up
    // the window's worker.
    sender_ = std::make_shared<RecordSender>(
        journal_, records_, "the line's database (" + ShownConnection(records_) + "): ",
        [](const std::string& line) { WriteDebuggerOutput(line.c_str()); });
  }
  if (!problems.fromOptions.empty()) {
    problem_ = ShownText("--trusted-key " + problems.fromOptions.front());
    return;
  }
  for (const std::string& problem : problems.fromSettings) {
    WriteDebuggerOutput(("Trusted key left out: " + problem).c_str());
  }
}

WorkerJobs WindowSession::Jobs() {
  WorkerJobs jobs;
  jobs.policy = policy_;
  if (ReplayAtOnce()) jobs.run.jobClock = &replayClock_;
  if (!options_.logFile.empty() || !journal_.empty()) {
    // An empty path writes no run log: the run is only collected for the journal.
    log_.emplace(options_.logFile, options_.tap.header.program, options_.tap.header.programVersion);
    jobs.run.recorder = &*log_;
    if (!journal_.empty()) {
      // Each update's record, synced, before the worker reports the job's end.
      // The record names the unit as it was before the job: the runner reads
      // its identity first (a recording or a replay holds the job's requests alone).
      jobs.run.readUnitBeforeUpdate =
          options_.tap.recordPath.empty() && options_.tap.replayPath.empty();
      log_->OnEnd([path = journal_, sender = std::weak_ptr<RecordSender>(sender_)](
                      const RunLog& log, const std::optional<DeviceDetails>& unitBefore) {
        const nlohmann::ordered_json& end = log.EndRecord();
        if (end.value("command", "").rfind("update-", 0) != 0) return;
        RecordPlace place{StationName(""), "", "window", std::nullopt};
        if (unitBefore) place.unit = IdentityOf(*unitBefore);
        const AppendResult kept = AppendToJournal(path, MakeJournalRecord(end, place));
        if (!kept.ok) {
          WriteDebuggerOutput(("Journal " + path + ": " + kept.reason).c_str());
        } else if (const std::shared_ptr<RecordSender> live = sender.lock()) {
          live->Notify();
        }
      });
    }
    // A record that cannot be written is told on the debugger output; the
    // window's log lines stay the window's, and the job runs all the same.
    jobs.run.recordProblem = [path = options_.logFile](const AppendResult& written) {
      WriteDebuggerOutput(("Run log " + path + ": " + written.reason).c_str());
    };
  }
  return jobs;
}

ProductionSetup WindowSession::Production() const {
  ProductionSetup setup;
  setup.logFile = options_.logFile;
  setup.program = options_.tap.header.program;
  setup.version = options_.tap.header.programVersion;
  setup.policy = policy_;
  if (!journal_.empty()) {
    // Each unit's record, synced, before the page tells the unit's end; then
    // on to the line's database as the first page's are.
    setup.journal = journal_;
    setup.recorded = [path = journal_, sender = std::weak_ptr<RecordSender>(sender_)](
                         const nlohmann::ordered_json& end, const UnitReport& report) {
      RecordPlace place{StationName(""), report.unit.slot, "window", std::nullopt};
      if (report.unit.identity) place.unit = IdentityOf(*report.unit.identity);
      const AppendResult kept = AppendToJournal(path, MakeJournalRecord(end, place));
      if (!kept.ok) {
        WriteDebuggerOutput(("Journal " + path + ": " + kept.reason).c_str());
      } else if (const std::shared_ptr<RecordSender> live = sender.lock()) {
        live->Notify();
      }
      return kept;
    };
  }
  if (!options_.tap.recordPath.empty() || !options_.tap.replayPath.empty()) {
    setup.unavailable =
        "The production page does not run while the session is recorded or replayed.";
    return setup;
  }
  const bool simulated = options_.simulate;
  setup.bus = [simulated] {
    StationBus bus = ActivePlatformBus();
    if (!simulated) {
      bus.platformForJob = [] { return std::shared_ptr<DevicePlatform>(MakeRealPlatform()); };
    }
    return bus;
  };
  return setup;
}

bool WindowSession::ReplayAtOnce() const {
  return !options_.tap.replayPath.empty() && !options_.tap.replayTiming;
}

WindowSession::End WindowSession::Finish() {
  End end;
  // No log line of the window may change: what to do about a device this user
  // may not open goes where whoever started the program sees it.
  const std::string hint = device_.AccessHint();
  if (!hint.empty()) end.lines.push_back(ShownText(hint));
  if (const std::optional<SessionTap::Problem> problem = device_.FinishSession()) {
    end.lines.push_back(ShownText(problem->text));
    if (problem->failsSession) end.status = 1;
    if (problem->recordingIncomplete) end.status = 2;
  }
  if (sender_) {
    // What waits is sent once more; what still cannot go stays in the journal.
    const OutboxResult sent = sender_->Finish();
    sender_.reset();
    if (!sent.sql.ok()) {
      end.lines.push_back(
          ShownText("the line's database (" + ShownConnection(records_) + "): " + sent.sql.message +
                    "; " + std::to_string(sent.waiting) +
                    " records wait in the journal (vela-manager-cli records sync sends them)"));
    }
  }
  return end;
}
