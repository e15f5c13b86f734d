/*
 * Writes a run's events to a stream, one JSON object to a line. Log text passes through a
 * collector that cuts it into lines. Step only stores what the job reported, and the next line
 * written takes it and becomes a step event, so a step must be reported before its line is
 * complete. Progress goes through a meter and is written only when the percent changes.
 */
#include "cli/JsonEvents.h"

#include <cmath>
#include <utility>

namespace {

nlohmann::ordered_json OrNull(const std::optional<std::uint64_t>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// A rate in whole bytes a second: its fraction means nothing.
nlohmann::ordered_json WholeOrNull(const std::optional<double>& value) {
  return value ? nlohmann::ordered_json(static_cast<std::uint64_t>(std::llround(*value)))
               : nlohmann::ordered_json(nullptr);
}

// Seconds to the millisecond, which the clock counts in; no digits of
// floating-point noise (13.012999999999998 is 13.013).
nlohmann::ordered_json SecondsOrNull(const std::optional<double>& value) {
  return value ? nlohmann::ordered_json(std::round(*value * 1000) / 1000)
               : nlohmann::ordered_json(nullptr);
}

}  // namespace

JsonEventWindow::JsonEventWindow(Options options) : options_(std::move(options)) {}

void JsonEventWindow::Write(const char* type, const nlohmann::ordered_json& fields) {
  nlohmann::ordered_json event = {{"schema", kRecordSchemaVersion}, {"event", type}};
  // update replaces a key that is already there, so an event's own fields win over the ones all
  // events carry.
  event.update(options_.fields);
  event.update(fields);
  const std::string line = JsonLine(event);
  std::fwrite(line.data(), 1, line.size(), options_.out);
  std::fflush(options_.out);
}

void JsonEventWindow::Start(const RunFacts& facts) {
  Write("start", FactsJson(facts));
}

void JsonEventWindow::End(JobOutcome outcome, int exitStatus, std::uint64_t durationMs,
                          const RunEndTexts& said) {
  // Passes options_.fields itself, so the assignment in the other End leaves the fields as they
  // were.
  End(OutcomeName(outcome), exitStatus, durationMs, said, options_.fields);
}

void JsonEventWindow::End(const char* outcome, int exitStatus, std::uint64_t durationMs,
                          const RunEndTexts& said, const nlohmann::ordered_json& fields) {
  // A last line without a line end is written first, while the old fields are still in force.
  if (std::optional<LogLine> open = lines_.TakeOpen()) WriteLine(*open);
  options_.fields = fields;
  Write("end", {{"outcome", outcome},
                {"exit_status", exitStatus},
                {"duration_ms", durationMs},
                {"reason", said.reason.empty() ? nlohmann::ordered_json(nullptr)
                                               : nlohmann::ordered_json(said.reason)},
                {"hints", said.hints}});
}

void JsonEventWindow::WriteLine(const LogLine& line) {
  if (!step_) {
    Write("log", {{"text", line.text}});
    return;
  }
  // A step still open when the run ended (an unexpected fault) has no outcome.
  const bool ended = step_->phase == StepEvent::Phase::kEnded;
  Write("step", {{"step", step_->name},
                 {"outcome", ended ? step_->outcome : std::string()},
                 {"ok", ended && step_->ok},
                 {"text", line.text}});
  // Cleared so that one step labels one line; the next line is a plain log event unless another
  // step is reported.
  step_.reset();
}

void JsonEventWindow::Step(const StepEvent& event) {
  // A step's end replaces its beginning, so a line completed after it carries the outcome.
  step_ = event;
}

void JsonEventWindow::AppendLog(const std::string& text) {
  for (const LogLine& line : lines_.Add(text, options_.nowMs())) WriteLine(line);
}

void JsonEventWindow::SetProgressRange(int max) {
  // The phase comes from the step whose line is still open, so the range has to be set before that
  // line is written.
  meter_.Start(PhaseOf(step_ ? step_->step : JobStep::kNone), max, options_.nowMs());
  // No percent equals -1, so the new phase's first reading is written even if the last phase
  // stopped at the same percent.
  lastPercent_ = -1;
  SetProgressPosition(0);
}

void JsonEventWindow::SetProgressPosition(int pos) {
  if (!options_.progress) return;
  const ProgressReading r = meter_.Read(pos, options_.nowMs());
  if (r.percent == lastPercent_) return;
  lastPercent_ = r.percent;
  Write("progress", {{"phase", PhaseName(meter_.Phase())},
                     {"done", r.done},
                     {"total", r.total},
                     {"percent", r.percent},
                     {"bytes", OrNull(r.bytes)},
                     {"total_bytes", OrNull(r.totalBytes)},
                     {"bytes_per_second", WholeOrNull(r.bytesPerSecond)},
                     {"seconds_left", SecondsOrNull(r.secondsLeft)}});
}

// Buttons have no counterpart among the events.
void JsonEventWindow::SetButtonEnabled(JobButton, bool) {}
