#include "app/WindowSession.h"

#include <optional>

#include "app/WindowPolicy.h"
#include "app/common/SettingsLocation.h"
#include "app/common/WorkingFolder.h"
#include "platform/HostServices.h"
#include "records/Journal.h"
#include "records/JournalRecord.h"
#include "runlog/RunLog.h"

WindowSession::WindowSession(const WindowOptions& options)
    : options_(options), device_(options.simulate, options.tap) {
  if (!device_.Ready()) {
    problem_ = device_.Error();
    return;
  }
  // Which packages the updates take: set before the worker starts. The
  // settings file is the one the window keeps its place in.
  const std::string settingsFile = SettingsFileFor(CurrentWorkingFolder());
  const PolicyProblems problems = SetWindowUpdatePolicy(options, settingsFile);
  journal_ = WindowJournalPath(settingsFile);
  if (!journal_.empty()) {
    const AppendResult writable = JournalWritable(journal_);
    if (!writable.ok) WriteDebuggerOutput(("Journal " + journal_ + ": " + writable.reason).c_str());
  }
  if (!problems.fromOptions.empty()) {
    problem_ = "--trusted-key " + problems.fromOptions.front();
    return;
  }
  for (const std::string& problem : problems.fromSettings) {
    WriteDebuggerOutput(("Trusted key left out: " + problem).c_str());
  }
}

WorkerJobs WindowSession::Jobs() const {
  RunEndHook journal;
  if (!journal_.empty()) {
    // Each update's record, synced, before the worker reports the job's end.
    journal = [path = journal_](const RunLog& log) {
      const nlohmann::ordered_json& end = log.EndRecord();
      if (end.value("command", "").rfind("update-", 0) != 0) return;
      const AppendResult kept = AppendToJournal(
          path, MakeJournalRecord(end, {StationName(""), "", "window", std::nullopt}));
      if (!kept.ok) WriteDebuggerOutput(("Journal " + path + ": " + kept.reason).c_str());
    };
  }
  return WindowJobs(options_.logFile, options_.tap.header.program,
                    options_.tap.header.programVersion, std::move(journal));
}

bool WindowSession::ReplayAtOnce() const {
  return !options_.tap.replayPath.empty() && !options_.tap.replayTiming;
}

WindowSession::End WindowSession::Finish() {
  End end;
  // No log line of the window may change: what to do about a device this user
  // may not open goes where whoever started the program sees it.
  const std::string hint = device_.AccessHint();
  if (!hint.empty()) end.lines.push_back(hint);
  if (const std::optional<SessionTap::Problem> problem = device_.FinishSession()) {
    end.lines.push_back(problem->text);
    if (problem->failsSession) end.status = 1;
    if (problem->recordingIncomplete) end.status = 2;
  }
  return end;
}
