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
#include "cli/PathFilter.h"
#include "cli/Trust.h"
#include "cli/VerboseRequests.h"
#include "jobs/CommandMailbox.h"
#include "jobs/Jobs.h"
#include "jobs/ListJob.h"
#include "platform/Clock.h"
#include "runlog/RunLog.h"

namespace {

// How often the device list is read again while --wait waits for a device.
constexpr std::uint32_t kWaitPollMs = 250;

CliJob JobFor(CliCommand command) {
  switch (command) {
    case CliCommand::kUpdateDsp:
      return RunUpdateDspJob;
    case CliCommand::kUpdateUi:
      return RunUpdateUiJob;
    case CliCommand::kRestart:
      return RunRestartJob;
    case CliCommand::kDetect:
    case CliCommand::kList:
    case CliCommand::kStation:
    case CliCommand::kInspect:
    case CliCommand::kPack:
      break;
  }
  return RunDetectJob;
}

// The job's command code, as the hints know the jobs.
std::uint8_t CommandCode(CliCommand command) {
  switch (command) {
    case CliCommand::kUpdateDsp:
      return cmdUpdateDsp;
    case CliCommand::kUpdateUi:
      return cmdUpdateUi;
    case CliCommand::kDetect:
    case CliCommand::kRestart:
    case CliCommand::kList:
    case CliCommand::kStation:
    case CliCommand::kInspect:
    case CliCommand::kPack:
      break;
  }
  return cmdDetect;
}

bool TakesImage(CliCommand command) {
  return command == CliCommand::kUpdateDsp || command == CliCommand::kUpdateUi;
}

std::uint64_t NowMs() {
  return ActiveClock().NowMs();
}

void SayTo(std::FILE* stream, const std::string& text) {
  std::fprintf(stream, "vela-manager-cli: %s\n", text.c_str());
}

std::optional<SessionEnd> EndSession(const CliContext& context) {
  return context.finishSession ? context.finishSession() : std::nullopt;
}

int CannotWriteLog(const CliOptions& options, const CliContext& context,
                   const AppendResult& result) {
  SayTo(context.err, "cannot write the log '" + options.logFile + "': " + result.reason);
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

// JobHints' lines without their prefix and line end.
std::vector<std::string> HintLines(const std::string& text) {
  std::vector<std::string> lines;
  const std::size_t prefix = std::strlen(kHintPrefix);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at + prefix, end - at - prefix));
    at = end + 1;
  }
  return lines;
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
    return kExitJobFailed;
  }
  return kExitSucceeded;
}

int RunJob(const CliOptions& options, const CliContext& context) {
  const std::string file = AbsolutePath(options.file);
  RunFacts facts{"vela-manager-cli", context.version, CliCommandName(options.command), {}, {}, {}};
  CliJob job = JobFor(options.command);
  if (TakesImage(options.command)) {
    const std::optional<UpdatePolicy> policy = CliUpdatePolicy(options, context.err);
    if (!policy) return kExitUsage;
    // Loaded and checked once, here: the facts the records state and the
    // image the job writes are the same bytes.
    const Processor processor =
        options.command == CliCommand::kUpdateUi ? Processor::kUi : Processor::kDsp;
    const std::uint32_t base = processor == Processor::kUi ? kUiFlashBase : kDspFlashBase;
    auto chosen = std::make_shared<ImageChoice>(
        ChooseUpdateImage(file, processor, (std::uint64_t{1} << 32) - base, *policy));
    facts.image = ChosenImageFacts(*chosen);
    job = [processor, policy = *policy, chosen](JobWindow& window) {
      return RunUpdateJob(window, processor, UpdateRequest{&policy, chosen});
    };
  }

  // With a selector, or asked to wait, the device is chosen before the run;
  // otherwise the job takes the first device as the window does.
  // A run that leaves no record must not reach the device, not even to read
  // its serial number: the log is tried (an empty append) before anything else.
  if (!options.logFile.empty()) {
    const AppendResult writable = AppendToFile(options.logFile, {});
    if (!writable.ok) return CannotWriteLog(options, context, writable);
  }

  const DeviceSelector selector{options.device, options.serial};
  std::optional<OnlyDeviceAt> only;
  std::string miss;
  std::size_t attachedAfterMiss = 0;
  if (!selector.Any() || options.waitSeconds > 0) {
    const Resolution resolved = Resolve(selector, options.waitSeconds);
    const DeviceChoiceResult& choice = resolved.choice;
    if (choice.kind == DeviceChoiceResult::Kind::kAmbiguous) {
      SayTo(context.err, choice.reason);
      return kExitJobFailed;
    }
    if (!selector.Any()) {
      // A miss still runs the job, on no device, so that it ends as it does
      // when nothing is attached.
      only.emplace(choice.device ? choice.device->path : selector.path);
      if (choice.device) {
        facts.devicePath = choice.device->path;
        if (choice.device->details) facts.deviceSerial = choice.device->details->serialNumber;
      }
    }
    if (choice.kind == DeviceChoiceResult::Kind::kNotFound) {
      miss = choice.reason;
      attachedAfterMiss = resolved.devices.size();
    }
  }

  std::optional<RunLog> log;
  if (!options.logFile.empty()) {
    log.emplace(options.logFile);
    const AppendResult started = log->Start(facts);
    if (!started.ok) return CannotWriteLog(options, context, started);
  }
  const std::uint64_t startMs = NowMs();

  std::unique_ptr<JsonEventWindow> events;
  std::unique_ptr<ConsoleWindow> console;
  JobWindow* window = nullptr;
  if (options.json) {
    JsonEventWindow::Options o;
    o.out = context.out;
    o.progress = !options.quiet;
    o.nowMs = NowMs;
    events = std::make_unique<JsonEventWindow>(o, file);
    events->Start(facts);
    window = events.get();
  } else {
    ConsoleWindow::Streams streams;
    streams.log = context.out;
    streams.progress = context.err;
    streams.progressIsTerminal = context.errIsTerminal;
    streams.logIsTerminal = context.outIsTerminal;
    streams.sharedDestination = context.sameDestination;
    streams.progressColumns = context.errColumns;
    streams.quiet = options.quiet;
    streams.nowMs = NowMs;
    console = std::make_unique<ConsoleWindow>(streams, file);
    window = console.get();
  }
  std::optional<RunLogWindow> recorded;
  if (log) window = &recorded.emplace(*window, *log);

  const JobResult result = RunJobOnOwnThread(job, *window, context.jobClock);
  if (console) console->Finish();
  const JobOutcome outcome = result.outcome;
  const std::optional<SessionEnd> session = EndSession(context);
  // A replay that left its recording fails the run; what to check on a device is moot then.
  const bool diverged = session && session->failsRun;
  int status = diverged ? kExitJobFailed : ExitStatusOf(outcome);
  // A recording that is not whole is unusable, as one that could not be started.
  if (session && session->recordingIncomplete) status = kExitUsage;
  // What standard error says after the run, in this order; the end event
  // carries the same texts.
  std::vector<std::string> hints;
  if (outcome != JobOutcome::kSucceeded && !diverged) {
    const std::string problem = context.accessHint ? context.accessHint() : std::string();
    if (!problem.empty()) hints.push_back(problem);
    const std::uint8_t code = CommandCode(options.command);
    HintFacts hintFacts{code, options.file, std::nullopt, options.command == CliCommand::kRestart};
    hintFacts.simulated = options.simulate;
    hintFacts.attachedAfterMiss = attachedAfterMiss;
    if (context.flashSize) {
      hintFacts.flashSize =
          context.flashSize(code == cmdUpdateUi ? Processor::kUi : Processor::kDsp);
    }
    for (std::string& line : HintLines(JobHints(result, hintFacts))) hints.push_back(line);
  }
  if (!miss.empty()) SayTo(context.err, miss);
  for (const std::string& line : hints) SayTo(context.err, line);
  if (session) SayTo(context.err, session->text);

  RunEndTexts said{miss, hints};
  if (session && diverged && said.reason.empty()) {
    said.reason = session->text;
  } else if (session) {
    said.hints.push_back(session->text);
  }
  // The record first: when it cannot be written whole, the exit status (and
  // the end event) say so.
  if (log) {
    const AppendResult ended = log->End(outcome, status);
    if (!ended.ok) {
      status = CannotWriteLog(options, context, ended);
      said.reason = "the record of the run could not be written to '" + options.logFile +
                    "': " + ended.reason;
    }
  }
  if (events) events->End(outcome, status, NowMs() - startMs, said);
  return status;
}

}  // namespace

std::string AbsolutePath(const std::string& file) {
  if (file.empty()) return file;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  return ec ? file : absolute.string();
}

int RunCli(const CliOptions& options, const CliContext& context) {
  std::optional<VerboseRequests> verbose;
  if (options.verbose) verbose.emplace(context.err);
  if (options.command == CliCommand::kInspect) return RunInspect(options, context.out, context.err);
  if (options.command == CliCommand::kPack) return RunPack(options, context.out, context.err);
  if (options.command != CliCommand::kList) return RunJob(options, context);
  int status = RunList(options, context);
  if (const std::optional<SessionEnd> session = EndSession(context)) {
    SayTo(context.err, session->text);
    if (session->failsRun) status = kExitJobFailed;
    if (session->recordingIncomplete) status = kExitUsage;
  }
  return status;
}
