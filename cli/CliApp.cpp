#include "cli/CliApp.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "cli/CliRun.h"
#include "cli/ConsoleWindow.h"
#include "cli/Hints.h"
#include "cli/JsonEvents.h"
#include "jobs/CommandMailbox.h"
#include "jobs/Jobs.h"
#include "platform/Clock.h"
#include "platform/DevicePlatform.h"
#include "runlog/RunLog.h"

namespace {

std::string AbsolutePath(const std::string& file) {
  if (file.empty()) return file;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  return ec ? file : absolute.string();
}

CliJob JobFor(CliCommand command) {
  switch (command) {
    case CliCommand::kDetect:
      return RunDetectJob;
    case CliCommand::kUpdateDsp:
      return RunUpdateDspJob;
    case CliCommand::kUpdateUi:
      return RunUpdateUiJob;
    case CliCommand::kRestart:
      return RunRestartJob;
    case CliCommand::kList:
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

}  // namespace

int RunCliJob(const CliOptions& options, const CliContext& context) {
  const std::string file = AbsolutePath(options.file);
  RunFacts facts{"vela-manager-cli", context.version, CliCommandName(options.command), {}, {}, {}};
  if (TakesImage(options.command)) facts.image = ReadImageFacts(file);

  std::optional<RunLog> log;
  if (!options.logFile.empty()) {
    log.emplace(options.logFile);
    // A run that leaves no record must not reach the device.
    const AppendResult started = log->Start(facts);
    if (!started.ok) {
      std::fprintf(context.err, "vela-manager-cli: cannot write the log '%s': %s\n",
                   options.logFile.c_str(), started.reason.c_str());
      return kExitUsage;
    }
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

  const JobResult result = RunJobOnOwnThread(JobFor(options.command), *window);
  const JobOutcome outcome = result.outcome;
  const int status = ExitStatusOf(outcome);
  if (outcome != JobOutcome::kSucceeded) {
    const std::string problem = context.accessHint ? context.accessHint() : std::string();
    if (!problem.empty()) std::fprintf(context.err, "vela-manager-cli: %s\n", problem.c_str());
    const std::uint8_t code = CommandCode(options.command);
    HintFacts facts{code, options.file, std::nullopt, options.command == CliCommand::kRestart};
    if (context.flashSize) {
      facts.flashSize = context.flashSize(code == cmdUpdateUi ? Processor::kUi : Processor::kDsp);
    }
    std::fputs(JobHints(result, facts).c_str(), context.err);
  }
  if (events) events->End(outcome, status, NowMs() - startMs);
  if (log) {
    const AppendResult ended = log->End(outcome, status);
    if (!ended.ok) {
      std::fprintf(context.err, "vela-manager-cli: cannot write the log '%s': %s\n",
                   options.logFile.c_str(), ended.reason.c_str());
    }
  }
  return status;
}
