#include "cli/CliApp.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "cli/CliRun.h"
#include "cli/ConsoleWindow.h"
#include "cli/DeviceList.h"
#include "cli/Hints.h"
#include "cli/JsonEvents.h"
#include "cli/PackageCommands.h"
#include "cli/RecordsCommands.h"
#include "cli/Trust.h"
#include "cli/VerboseRequests.h"
#include "jobs/CommandMailbox.h"
#include "jobs/DeviceText.h"
#include "jobs/JobRunner.h"
#include "jobs/JobTable.h"
#include "jobs/Jobs.h"
#include "jobs/ListJob.h"
#include "platform/Clock.h"
#include "records/Journal.h"
#include "records/JournalRecord.h"
#include "runlog/RunLog.h"

namespace {

// How often the device list is read again while --wait waits for a device.
constexpr std::uint32_t kWaitPollMs = 250;

std::uint64_t NowMs() {
  return ActiveClock().NowMs();
}

// Every message may hold a text from a file, a device or the user: shown escaped.
void SayTo(std::FILE* stream, const std::string& text) {
  std::fprintf(stream, "vela-manager-cli: %s\n", ShownText(text).c_str());
}

std::optional<SessionEnd> EndSession(const CliContext& context) {
  return context.finishSession ? context.finishSession() : std::nullopt;
}

int CannotWriteLog(const CliOptions& options, const CliContext& context,
                   const AppendResult& result) {
  SayTo(context.err, "cannot write the log '" + options.logFile + "': " + result.reason);
  return kExitUsage;
}

int CannotWriteJournal(const std::string& journal, const CliContext& context,
                       const AppendResult& result) {
  SayTo(context.err, "cannot write the journal '" + journal + "': " + result.reason +
                         " (--journal FILE chooses another, --no-journal keeps none)");
  return kExitUsage;
}

struct Resolution {
  DeviceChoiceResult choice;
  std::vector<ListedDevice> devices;  // the list it was made from
};

// Reads the device list until the selector's device is there (or, with no
// selector, any device) or waitSeconds have passed.
Resolution Resolve(const DeviceSelector& selector, double waitSeconds) {
  const std::uint64_t deadline = NowMs() + static_cast<std::uint64_t>(waitSeconds * 1000);
  for (;;) {
    Resolution r;
    r.devices = ListBootloaderDevices(selector.path);
    r.choice = ChooseListedDevice(r.devices, selector);
    const std::uint64_t now = NowMs();
    if (r.choice.kind != DeviceChoiceResult::Kind::kNotFound || now >= deadline) return r;
    ActiveClock().SleepMs(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(kWaitPollMs, deadline - now)));
  }
}

int RunList(const CliOptions& options, const CliContext& context) {
  std::vector<ListedDevice> devices = Resolve(DeviceSelector{}, options.waitSeconds).devices;
  for (ListedDevice& d : devices) {
    if (d.problem == ListProblem::kAccessDenied && context.accessHintFor) {
      d.hint = context.accessHintFor(d.path);
    }
    const std::string line = options.pathsOnly ? d.path + '\n'
                             : options.json    ? JsonLine(ListJson(d))
                                               : ListLine(d) + '\n';
    std::fputs(line.c_str(), context.out);
  }
  std::fflush(context.out);
  if (devices.empty()) {
    SayTo(context.err, "no bootloader device found");
    std::fputs(NoDeviceHint(options.simulate).c_str(), context.err);
    return kExitJobFailed;
  }
  return kExitSucceeded;
}

// The job and its request. An update's file is loaded and checked once, by
// the runner: the facts the records state and the image the job writes are
// the same bytes. Nothing for options that cannot be used.
struct PreparedJob {
  const JobEntry* entry = nullptr;
  JobRequest request;
  std::string deviceSerial;  // of the device chosen before the run
};

std::optional<PreparedJob> PrepareJob(const CliOptions& options, const CliContext& context) {
  PreparedJob job;
  job.entry = options.job;
  if (!job.entry->NeedsImage()) return job;
  std::optional<UpdatePolicy> policy = CliUpdatePolicy(options, context.err);
  if (!policy) return std::nullopt;
  job.request.policy = std::make_shared<const UpdatePolicy>(std::move(*policy));
  job.request.fileName = AbsolutePath(options.file);
  return job;
}

// What choosing the device before the run found.
struct DeviceRun {
  std::optional<UnitIdentity> unit;  // the identity read when the device was chosen
  std::string slot;                  // and its path
  std::string miss;                  // the selector found nothing: why
  std::size_t attachedAfterMiss = 0;
  bool ambiguous = false;
};

// With a selector, or asked to wait, the device is chosen before the run and a
// selector's choice goes into the request; otherwise the job takes the first
// device as the window does.
void ChooseDevice(const CliOptions& options, const CliContext& context, PreparedJob& job,
                  DeviceRun& run) {
  const DeviceSelector selector{options.device, options.serial};
  if (selector.Any() && options.waitSeconds <= 0) return;
  const Resolution resolved = Resolve(selector, options.waitSeconds);
  const DeviceChoiceResult& choice = resolved.choice;
  if (choice.kind == DeviceChoiceResult::Kind::kAmbiguous) {
    SayTo(context.err, choice.reason);
    run.ambiguous = true;
    return;
  }
  if (!selector.Any()) {
    // A miss still runs the job, on no device, so that it ends as it does
    // when nothing is attached.
    job.request.devicePath = choice.device ? choice.device->path : selector.path;
    if (choice.device) {
      run.slot = choice.device->path;
      if (choice.device->details) {
        job.deviceSerial = choice.device->details->serialNumber;
        run.unit = IdentityOf(*choice.device->details);
        // Read already: the runner and a package's check take it from here.
        job.request.identity = choice.device->details;
      }
    }
  }
  if (choice.kind == DeviceChoiceResult::Kind::kNotFound) {
    run.miss = choice.reason;
    run.attachedAfterMiss = resolved.devices.size();
  }
}

// The job's window, chosen once its run has started; a call before that (none
// is made) goes nowhere.
class StartedWindow final : public JobWindow {
 public:
  void Begin(JobWindow& target) { target_ = &target; }
  bool Begun() const { return target_ != nullptr; }

  void AppendLog(const std::string& text) override {
    if (target_ != nullptr) target_->AppendLog(text);
  }
  void SetProgressRange(int max) override {
    if (target_ != nullptr) target_->SetProgressRange(max);
  }
  void SetProgressPosition(int pos) override {
    if (target_ != nullptr) target_->SetProgressPosition(pos);
  }
  void SetButtonEnabled(JobButton button, bool enabled) override {
    if (target_ != nullptr) target_->SetButtonEnabled(button, enabled);
  }
  void Step(const StepEvent& event) override {
    if (target_ != nullptr) target_->Step(event);
  }

 private:
  JobWindow* target_ = nullptr;
};

// Where the job's log goes: JSON events or the console.
struct RunWindows {
  std::unique_ptr<JsonEventWindow> events;
  std::unique_ptr<ConsoleWindow> console;
  JobWindow* window = nullptr;
};

RunWindows MakeWindows(const CliOptions& options, const CliContext& context,
                       const RunFacts& facts) {
  RunWindows w;
  if (options.json) {
    JsonEventWindow::Options o;
    o.out = context.out;
    o.progress = !options.quiet;
    o.nowMs = NowMs;
    w.events = std::make_unique<JsonEventWindow>(o);
    w.events->Start(facts);
    w.window = w.events.get();
    return w;
  }
  ConsoleWindow::Streams streams;
  streams.log = context.out;
  streams.progress = context.err;
  streams.progressIsTerminal = context.errIsTerminal;
  streams.logIsTerminal = context.outIsTerminal;
  streams.sharedDestination = context.sameDestination;
  streams.progressColumns = context.errColumns;
  streams.quiet = options.quiet;
  streams.nowMs = NowMs;
  w.console = std::make_unique<ConsoleWindow>(streams);
  w.window = w.console.get();
  return w;
}

// What standard error says after a job that did not succeed, in this order.
std::vector<std::string> FailureHints(const CliOptions& options, const CliContext& context,
                                      const JobEntry& entry, const JobResult& result,
                                      std::size_t attachedAfterMiss) {
  std::vector<std::string> hints;
  const std::string problem = context.accessHint ? context.accessHint() : std::string();
  if (!problem.empty()) hints.push_back(ShownText(problem));
  HintFacts hintFacts{entry.kind, options.file, std::nullopt};
  hintFacts.simulated = options.simulate;
  hintFacts.attachedAfterMiss = attachedAfterMiss;
  if (context.flashSize) {
    hintFacts.flashSize = context.flashSize(entry.processor.value_or(Processor::kDsp));
  }
  for (std::string& line : HintLines(JobHints(result, hintFacts))) {
    hints.push_back(ShownText(line));
  }
  return hints;
}

// The run's exit status once the job has ended, with the session's end: a
// replay that left its recording fails the run; a recording that is not whole
// is unusable, as one that could not be started.
struct StatusOfRun {
  std::optional<SessionEnd> session;
  bool diverged = false;
  int status = 0;
};

StatusOfRun EndedRunStatus(const CliContext& context, const JobResult& result) {
  StatusOfRun run;
  run.session = EndSession(context);
  run.diverged = run.session && run.session->failsRun;
  run.status = run.diverged ? kExitJobFailed : ExitStatusOf(result.outcome);
  if (run.session && run.session->recordingIncomplete) run.status = kExitUsage;
  return run;
}

// After the job: what standard error says and the end event; the exit status.
int AfterRun(const CliOptions& options, const CliContext& context, const PreparedJob& job,
             const DeviceRun& device, const StatusOfRun& ended, const RunEnd& run,
             RunWindows& windows, std::uint64_t startMs, const std::string& journal,
             const std::optional<nlohmann::ordered_json>& endRecord) {
  const JobOutcome outcome = run.result.outcome;
  const std::optional<SessionEnd>& session = ended.session;
  int status = ended.status;
  // What standard error says after the run; the end event carries the same texts.
  std::vector<std::string> hints;
  if (outcome != JobOutcome::kSucceeded && !ended.diverged) {
    hints = FailureHints(options, context, *job.entry, run.result, device.attachedAfterMiss);
  }
  if (!device.miss.empty()) SayTo(context.err, device.miss);
  for (const std::string& line : hints) SayTo(context.err, line);
  if (session) SayTo(context.err, session->text);

  RunEndTexts said{ShownText(device.miss), hints};
  if (session && ended.diverged && said.reason.empty()) {
    said.reason = ShownText(session->text);
  } else if (session) {
    said.hints.push_back(ShownText(session->text));
  }
  // A record that could not be written whole: the exit status (and the end
  // event) say so.
  if (!run.recordEnd.ok) {
    status = CannotWriteLog(options, context, run.recordEnd);
    said.reason = ShownText("the record of the run could not be written to '" + options.logFile +
                            "': " + run.recordEnd.reason);
  }
  // The journal's record, synced, before the end is reported.
  if (!journal.empty() && endRecord) {
    const RecordPlace place{StationName(options.stationName), device.slot, "cli", device.unit};
    const AppendResult kept = AppendToJournal(journal, MakeJournalRecord(*endRecord, place));
    if (!kept.ok) {
      status = CannotWriteJournal(journal, context, kept);
      said.reason = ShownText("the record of the run could not be written to the journal '" +
                              journal + "': " + kept.reason);
    } else {
      // Only what is in the journal goes to the line's database.
      SendRecordsAfterRun(options, journal, context.err);
    }
  }
  if (windows.events) windows.events->End(outcome, status, NowMs() - startMs, said);
  return status;
}

int RunJob(const CliOptions& options, const CliContext& context) {
  std::optional<PreparedJob> job = PrepareJob(options, context);
  if (!job) return kExitUsage;

  // A run that leaves no record must not reach the device, not even to read
  // its serial number: the log is tried (an empty append) before anything else.
  if (!options.logFile.empty()) {
    const AppendResult writable = CanAppendRecord(options.logFile);
    if (!writable.ok) return CannotWriteLog(options, context, writable);
  }
  // Nor one whose journal cannot take its record.
  const std::string journal =
      job->entry->processor ? JournalPathOf(options, context) : std::string();
  if (!journal.empty()) {
    const AppendResult writable = JournalWritable(journal);
    if (!writable.ok) return CannotWriteJournal(journal, context, writable);
  }
  DeviceRun device;
  ChooseDevice(options, context, *job, device);
  if (device.ambiguous) return kExitJobFailed;

  std::optional<RunLogRecorder> log;
  std::optional<nlohmann::ordered_json> endRecord;
  RunSetup setup;
  setup.jobClock = context.jobClock;
  setup.recordRequired = true;
  // The journal's record names the unit as it was before the job, and the job
  // writes the unit read (as the window's); not for a recording or a replay,
  // whose requests are the job's alone.
  setup.readUnitBeforeUpdate = !journal.empty() && options.record.empty() && options.replay.empty();
  std::optional<DeviceDetails> unitBefore;
  if (!options.logFile.empty() || !journal.empty()) {
    // An empty path writes no run log: the run is only collected for the journal.
    log.emplace(options.logFile, "vela-manager-cli", context.version);
    log->SetDeviceSerial(job->deviceSerial);
    log->OnEnd(
        [&endRecord, &unitBefore](const RunLog& ended, const std::optional<DeviceDetails>& unit) {
          endRecord = ended.EndRecord();
          unitBefore = unit;
        });
    setup.recorder = &*log;
  }
  // The windows come once the run has started: the JSON start event states
  // the image as the runner loaded it. Until then nothing is written.
  RunWindows windows;
  StartedWindow window;
  std::optional<StatusOfRun> ended;
  std::uint64_t startMs = 0;
  RunEnd run;
  run.recordStart.ok = run.recordEnd.ok = true;
  const JobEntry& entry = *job->entry;
  run.result = RunJobOnOwnThread(
      [&](JobWindow& watched) {
        RunContext on(watched, AbortRequested);
        on.setup = setup;
        on.publishDenied = true;
        on.started = [&](const RunStart& start) {
          windows =
              MakeWindows(options, context,
                          FactsOf(start, "vela-manager-cli", context.version, job->deviceSerial));
          startMs = NowMs();
          window.Begin(*windows.window);
        };
        on.exitStatus = [&](const JobResult& r) {
          ended = EndedRunStatus(context, r);
          return ended->status;
        };
        run = RunJob(entry, job->request, on);
        return run.result;
      },
      window);
  if (!window.Begun()) {
    if (!run.recordStart.ok) return CannotWriteLog(options, context, run.recordStart);
    windows = MakeWindows(
        options, context,
        FactsOf({entry, job->request}, "vela-manager-cli", context.version, job->deviceSerial));
  }
  if (windows.console) windows.console->Finish();
  if (!ended) ended = EndedRunStatus(context, run.result);
  if (!device.unit && unitBefore) device.unit = IdentityOf(*unitBefore);
  return AfterRun(options, context, *job, device, *ended, run, windows, startMs, journal,
                  endRecord);
}

}  // namespace

std::string AbsolutePath(const std::string& file) {
  if (file.empty()) return file;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  return ec ? file : absolute.string();
}

std::string JournalPathOf(const CliOptions& options, const CliContext& context) {
  if (options.noJournal) return {};
  return options.journal.empty() ? context.defaultJournal : options.journal;
}

int RunCli(const CliOptions& options, const CliContext& context) {
  std::optional<VerboseRequests> verbose;
  if (options.verbose) verbose.emplace(context.err);
  if (options.command == CliCommand::kInspect) return RunInspect(options, context.out, context.err);
  // Refused as an update refuses it, whatever the command.
  if (!CliTrustedKeysUsable(options, context.err)) return kExitUsage;
  if (options.command == CliCommand::kPack) return RunPack(options, context.out, context.err);
  if (options.command == CliCommand::kHistory) {
    return RunHistory(options, JournalPathOf(options, context), context.out, context.err);
  }
  if (options.command == CliCommand::kRecords) {
    return RunRecordsSync(options, JournalPathOf(options, context), context.out, context.err);
  }
  if (options.command != CliCommand::kList) return RunJob(options, context);
  int status = RunList(options, context);
  if (const std::optional<SessionEnd> session = EndSession(context)) {
    SayTo(context.err, session->text);
    if (session->failsRun) status = kExitJobFailed;
    if (session->recordingIncomplete) status = kExitUsage;
  }
  return status;
}
