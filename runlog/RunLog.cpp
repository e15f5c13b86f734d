/*
 * Collects one run's facts, log lines and outcome, and turns them into a start and an end record.
 * The recorder makes a RunLog for a run, writes its start, and hands out a record object that
 * passes log pieces and the end on to it. Start must come first, as the id, facts and time base it
 * sets are used by the later calls. Log lines are gathered under a mutex and go out with the end
 * record.
 */
#include "runlog/RunLog.h"

#include <memory>
#include <optional>
#include <utility>

#include "jobs/JobTable.h"
#include "platform/Clock.h"
#include "platform/HostServices.h"
#include "runlog/RunId.h"

RunLog::RunLog(std::string path) : path_(std::move(path)) {}

// Later updates overwrite equal keys, so a field from SetFields replaces a fact of the same name.
nlohmann::ordered_json RunLog::Common(const char* record) const {
  nlohmann::ordered_json j;
  j["schema"] = kRecordSchemaVersion;
  j["record"] = record;
  j["run"] = runId_;
  j.update(FactsJson(facts_));
  j.update(fields_);
  return j;
}

void RunLog::SetFields(nlohmann::ordered_json fields) {
  fields_ = std::move(fields);
}

// Adds the monotonic time elapsed to the calendar time at the start, so setting the system clock
// during a run does not shift its times. With a start at 5000 ms, an event at 5250 is stamped 250
// ms after the start's calendar time.
std::string RunLog::TimeAt(std::uint64_t monotonicMs) const {
  return IsoTime(startCalendarMs_ + static_cast<std::int64_t>(monotonicMs - startMs_));
}

AppendResult RunLog::Start(const RunFacts& facts) {
  Clock& clock = ActiveClock();
  facts_ = facts;
  startMs_ = clock.NowMs();
  startCalendarMs_ = clock.CalendarMs();
  // Unique across the stations of a line, not only among the runs of a file.
  runId_ = NewRunId();
  nlohmann::ordered_json j = Common("start");
  j["time"] = TimeAt(startMs_);
  return path_.empty() ? AppendResult{true, {}} : AppendToFile(path_, JsonLine(j));
}

void RunLog::AddLog(const std::string& piece) {
  // Read before the lock, so waiting for another thread does not make the piece look later.
  const std::uint64_t now = ActiveClock().NowMs();
  std::lock_guard lock(mutex_);
  for (LogLine& line : collector_.Add(piece, now)) lines_.push_back(std::move(line));
}

AppendResult RunLog::End(JobOutcome outcome, int exitStatus) {
  return End(OutcomeName(outcome), exitStatus);
}

AppendResult RunLog::End(const char* outcome, int exitStatus) {
  const std::uint64_t now = ActiveClock().NowMs();
  nlohmann::ordered_json j = Common("end");
  j["time"] = TimeAt(now);
  nlohmann::ordered_json log = nlohmann::ordered_json::array();
  {
    std::lock_guard lock(mutex_);
    // Text still open in the collector would be missing from the record without this last take.
    if (std::optional<LogLine> open = collector_.TakeOpen()) lines_.push_back(std::move(*open));
    for (const LogLine& line : lines_) {
      log.push_back({{"time", TimeAt(line.atMs)}, {"text", line.text}});
    }
  }
  j["log"] = std::move(log);
  j["outcome"] = outcome;
  j["exit_status"] = exitStatus;
  j["duration_ms"] = now - startMs_;
  // Serialised before j is moved into endRecord_, which is set even when the append then fails.
  const std::string line = JsonLine(j);
  endRecord_ = std::move(j);
  return path_.empty() ? AppendResult{true, {}} : AppendToFile(path_, line);
}

RunFacts FactsOf(const RunStart& start, const std::string& program, const std::string& version,
                 const std::string& deviceSerial) {
  RunFacts facts{program, version, start.job.command, {}, deviceSerial, {}};
  if (start.request.devicePath) facts.devicePath = *start.request.devicePath;
  if (start.job.NeedsImage()) {
    facts.image = start.request.chosen ? ChosenImageFacts(*start.request.chosen) : ImageFacts{};
  }
  return facts;
}

namespace {

// One run's record on its RunLog.
class RunLogRecord final : public RunRecord {
 public:
  RunLogRecord(std::unique_ptr<RunLog> log, const RunLogRecorder::EndHook& onEnd,
               std::optional<DeviceDetails> unitBefore)
      : log_(std::move(log)), onEnd_(onEnd), unitBefore_(std::move(unitBefore)) {}

  void Log(const std::string& piece) override { log_->AddLog(piece); }
  AppendResult End(const JobResult& result, int exitStatus) override {
    const AppendResult ended = log_->End(result.outcome, exitStatus);
    if (onEnd_) onEnd_(*log_, unitBefore_);
    return ended;
  }

 private:
  std::unique_ptr<RunLog> log_;
  // A reference to the recorder's own hook: the recorder must outlive its records, and a hook set
  // after the run's start still takes effect.
  const RunLogRecorder::EndHook& onEnd_;
  std::optional<DeviceDetails> unitBefore_;
};

}  // namespace

RunLogRecorder::RunLogRecorder(std::string path, std::string program, std::string version)
    : path_(std::move(path)), program_(std::move(program)), version_(std::move(version)) {}

RunRecorder::Begun RunLogRecorder::Start(const RunStart& start) {
  auto log = std::make_unique<RunLog>(path_);
  Begun begun;
  // A unit read before the job names itself as the one chosen before would.
  const std::string& serial = !deviceSerial_.empty() || !start.request.identity
                                  ? deviceSerial_
                                  : start.request.identity->serialNumber;
  begun.written = log->Start(FactsOf(start, program_, version_, serial));
  // A failed start append yields no record, and the RunLog is dropped with this call.
  if (begun.written.ok)
    begun.record = std::make_unique<RunLogRecord>(std::move(log), onEnd_, start.request.identity);
  return begun;
}
