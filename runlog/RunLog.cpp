#include "runlog/RunLog.h"

#include <optional>
#include <utility>

#include "jobs/JobTable.h"
#include "platform/Clock.h"
#include "platform/HostServices.h"
#include "runlog/RunId.h"

RunLog::RunLog(std::string path) : path_(std::move(path)) {}

nlohmann::ordered_json RunLog::Common(const char* record) const {
  nlohmann::ordered_json j;
  j["schema"] = kRecordSchemaVersion;
  j["record"] = record;
  j["run"] = runId_;
  j.update(FactsJson(facts_));
  return j;
}

std::string RunLog::TimeAt(std::uint64_t monotonicMs) const {
  return IsoTime(startCalendarMs_ + static_cast<std::int64_t>(monotonicMs - startMs_));
}

AppendResult RunLog::Start(const RunFacts& facts) {
  Clock& clock = ActiveClock();
  facts_ = facts;
  startMs_ = clock.NowMs();
  startCalendarMs_ = clock.CalendarSeconds() * 1000;
  // Unique across the stations of a line, not only among the runs of a file.
  runId_ = NewRunId();
  nlohmann::ordered_json j = Common("start");
  j["time"] = TimeAt(startMs_);
  return path_.empty() ? AppendResult{true, {}} : AppendToFile(path_, JsonLine(j));
}

void RunLog::AddLog(const std::string& piece) {
  const std::uint64_t now = ActiveClock().NowMs();
  std::lock_guard lock(mutex_);
  for (LogLine& line : collector_.Add(piece, now)) lines_.push_back(std::move(line));
}

AppendResult RunLog::End(JobOutcome outcome, int exitStatus) {
  const std::uint64_t now = ActiveClock().NowMs();
  nlohmann::ordered_json j = Common("end");
  j["time"] = TimeAt(now);
  nlohmann::ordered_json log = nlohmann::ordered_json::array();
  {
    std::lock_guard lock(mutex_);
    if (std::optional<LogLine> open = collector_.TakeOpen()) lines_.push_back(std::move(*open));
    for (const LogLine& line : lines_) {
      log.push_back({{"time", TimeAt(line.atMs)}, {"text", line.text}});
    }
  }
  j["log"] = std::move(log);
  j["outcome"] = OutcomeName(outcome);
  j["exit_status"] = exitStatus;
  j["duration_ms"] = now - startMs_;
  const std::string line = JsonLine(j);
  endRecord_ = std::move(j);
  return path_.empty() ? AppendResult{true, {}} : AppendToFile(path_, line);
}

void RunLogWindow::AppendLog(const std::string& text) {
  log_.AddLog(text);
  ForwardingWindow::AppendLog(text);
}

namespace {

void Report(const RunLog& log, const AppendResult& result) {
  if (result.ok) return;
  WriteDebuggerOutput(("Run log " + log.Path() + ": " + result.reason).c_str());
}

WorkerJob Recorded(WorkerJob job, const std::string& path, RunFacts facts, JobKind kind,
                   RunEndHook onEnd) {
  const std::optional<Processor> takesImage = JobOf(kind).processor;
  return WorkerJob::Run([job = std::move(job), path, facts = std::move(facts), takesImage,
                         onEnd = std::move(onEnd)](JobWindow& form, const JobRequest& asked) {
    RunFacts now = facts;
    JobRequest request = asked;
    if (takesImage) {
      // What the record states of the chosen file is what the job writes:
      // loaded here once, and the job takes the loaded image.
      request = WithImageLoaded(std::move(request), *takesImage);
      now.image = request.chosen ? ChosenImageFacts(*request.chosen) : ImageFacts{};
    }
    RunLog log(path);
    Report(log, log.Start(now));
    RunLogWindow tee(form, log);
    JobResult result;
    try {
      result = job(tee, request);
    } catch (...) {
      // The record still ends, the unfinished step a line of its own; the
      // exception goes on to the worker's guard.
      Report(log, log.End(JobOutcome::kFailed, ExitStatusOf(JobOutcome::kFailed)));
      if (onEnd) onEnd(log);
      throw;
    }
    Report(log, log.End(result.outcome, ExitStatusOf(result.outcome)));
    if (onEnd) onEnd(log);
    return result;
  });
}

}  // namespace

WorkerJobs WithRunLog(WorkerJobs jobs, const std::string& path, const std::string& program,
                      const std::string& version, RunEndHook onEnd) {
  const auto recorded = [&](WorkerJob job, JobKind kind) {
    return Recorded(std::move(job), path,
                    RunFacts{program, version, JobOf(kind).command, {}, {}, {}}, kind, onEnd);
  };
  jobs.detect = recorded(std::move(jobs.detect), JobKind::kDetect);
  jobs.updateDsp = recorded(std::move(jobs.updateDsp), JobKind::kUpdateDsp);
  jobs.updateUi = recorded(std::move(jobs.updateUi), JobKind::kUpdateUi);
  return jobs;
}

WorkerJobs WindowJobs(const std::string& logPath, const std::string& program,
                      const std::string& version, RunEndHook onEnd) {
  return logPath.empty() && !onEnd
             ? WorkerJobs{}
             : WithRunLog(WorkerJobs{}, logPath, program, version, std::move(onEnd));
}
