#include "cli/StationConsole.h"

#include <optional>
#include <utility>

#include "cli/JsonEvents.h"
#include "cli/ProgressMeter.h"
#include "records/Journal.h"
#include "records/JournalRecord.h"
#include "runlog/LogLines.h"
#include "runlog/RunLog.h"
#include "station/UnitRecord.h"

namespace {

// An empty serial shows as "-", and one shared with another unit gets a suffix, as in "A1 (by
// slot)".
std::string SerialText(const UnitInfo& unit) {
  const std::string serial = unit.serial.empty() ? "-" : unit.serial;
  // Told apart by its slot: the record says so, and so does the line.
  return unit.serialUnique ? serial : serial + " (by slot)";
}

std::string Prefix(const UnitInfo& unit) {
  return unit.slot + " " + SerialText(unit) + ": ";
}

// "slot serial" of a unit given no job; an arrival never identified has no serial.
std::string NotFlashedPrefix(const UnitReport& report) {
  return report.unit.serial.empty() && !report.unit.serialUnique ? report.unit.slot + ": "
                                                                 : Prefix(report.unit);
}

}  // namespace

// What one slot shows.
struct StationConsole::Row {
  UnitInfo unit;
  bool present = true;
  bool running = false;
  std::string result;          // once the unit ended
  bool recordMissing = false;  // a line of its record could not be written
  LogLineCollector lines;
  std::optional<StepEvent> step;  // the step whose line is open
  ProgressMeter meter;
  ProgressReading reading;
  bool hasReading = false;
  std::unique_ptr<JsonEventWindow> events;  // json
  std::unique_ptr<UnitRecord> record;       // with a log file
  std::unique_ptr<JobWindow> window;        // the unit's job reports here
  std::uint64_t startMs = 0;
  // Lines mode: the unit's "started" line, said once its job first reports,
  // so a unit given no job (skipped, refused, not flashed) never shows one.
  std::string startedLine;
};

// The unit's window: every call lands in its row under the view's lock.
class StationConsole::RowWindow final : public JobWindow {
 public:
  RowWindow(StationConsole& view, Row& row) : view_(view), row_(row) {}

  void AppendLog(const std::string& text) override {
    std::lock_guard lock(view_.mutex_);
    view_.SayStartedLocked(row_);
    if (row_.record) row_.record->AddLog(text);
    if (row_.events) row_.events->AppendLog(text);
    for (const LogLine& line : row_.lines.Add(text, view_.Now())) {
      row_.step.reset();
      if (view_.options_.mode == Mode::kLines) view_.WriteLocked(Prefix(row_.unit) + line.text);
    }
  }
  void Step(const StepEvent& event) override {
    std::lock_guard lock(view_.mutex_);
    view_.SayStartedLocked(row_);
    if (row_.events) row_.events->Step(event);
    row_.step = event;
  }
  void SetProgressRange(int max) override {
    std::lock_guard lock(view_.mutex_);
    view_.SayStartedLocked(row_);
    if (row_.events) row_.events->SetProgressRange(max);
    row_.meter.Start(PhaseOf(row_.step ? row_.step->step : JobStep::kNone), max, view_.Now());
    row_.reading = row_.meter.Read(0, view_.Now());
    row_.hasReading = true;
  }
  void SetProgressPosition(int pos) override {
    std::lock_guard lock(view_.mutex_);
    if (row_.events) row_.events->SetProgressPosition(pos);
    // The position is of the block about to be written (or just written):
    // counted done, it makes the last one read 100%.
    row_.reading = row_.meter.Read(pos + 1, view_.Now());
  }
  void SetButtonEnabled(JobButton, bool) override {}

 private:
  StationConsole& view_;
  Row& row_;
};

StationConsole::StationConsole(Options options) : options_(std::move(options)) {
  startMs_ = Now();
}

// Defined here because destroying the rows needs Row to be a complete type, which it is only in
// this source file.
StationConsole::~StationConsole() = default;

std::uint64_t StationConsole::Now() const {
  // Without a clock the time stands still at 0, so durations are 0 and no rate is shown.
  return options_.nowMs ? options_.nowMs() : 0;
}

void StationConsole::WriteLocked(const std::string& line) {
  // The line and its newline go out in one write, followed by a flush, so a reader on a pipe gets
  // it at once.
  const std::string whole = line + "\n";
  std::fwrite(whole.data(), 1, whole.size(), options_.out);
  std::fflush(options_.out);
}

// For events of the station itself; those of a unit go through its row's JsonEventWindow, which
// adds the slot and serial.
void StationConsole::EventLocked(const char* type, const nlohmann::ordered_json& fields) {
  nlohmann::ordered_json event = {{"schema", kRecordSchemaVersion}, {"event", type}};
  event.update(fields);
  const std::string line = JsonLine(event);
  std::fwrite(line.data(), 1, line.size(), options_.out);
  std::fflush(options_.out);
}

void StationConsole::Arrived(const std::string& slot) {
  std::lock_guard lock(mutex_);
  // A slot seen for the first time gets a null entry, filled on the next line. A known slot keeps
  // its row, with a unit still running in it.
  std::unique_ptr<Row>& row = rows_[slot];
  if (!row) row = std::make_unique<Row>();
  row->unit.slot = slot;
  row->present = true;
  if (!row->running) row->result = "arrived";
  if (options_.mode == Mode::kJson) EventLocked("arrival", {{"slot", slot}});
  if (options_.mode == Mode::kLines) WriteLocked(slot + ": arrived");
}

void StationConsole::Departed(const std::string& slot) {
  std::lock_guard lock(mutex_);
  // Uses find, since operator[] would add a null row for an unknown slot and drawing would then
  // dereference it.
  auto it = rows_.find(slot);
  if (it != rows_.end()) {
    it->second->present = false;
    if (!it->second->running) it->second->result += ", departed";
  }
  if (options_.mode == Mode::kJson) EventLocked("departure", {{"slot", slot}});
  if (options_.mode == Mode::kLines) WriteLocked(slot + ": departed");
}

JobWindow& StationConsole::UnitStarted(const UnitInfo& unit) {
  std::lock_guard lock(mutex_);
  std::unique_ptr<Row>& slot = rows_[unit.slot];
  // A fresh row per unit: nothing of the previous unit's log or progress stays.
  slot = std::make_unique<Row>();
  Row& row = *slot;
  row.unit = unit;
  row.running = true;
  row.startMs = Now();
  ++running_;
  RunFacts facts = options_.facts;
  facts.devicePath = unit.slot;
  facts.deviceSerial = unit.serial;
  if (options_.mode == Mode::kJson) {
    JsonEventWindow::Options o;
    o.out = options_.out;
    o.progress = !options_.quiet;
    o.nowMs = options_.nowMs ? options_.nowMs : [] { return std::uint64_t{0}; };
    o.fields = UnitRecordFields(unit);
    row.events = std::make_unique<JsonEventWindow>(o);
    row.events->Start(facts);
  }
  if (!options_.logFile.empty() || !options_.journal.empty()) {
    row.record = std::make_unique<UnitRecord>(options_.logFile, facts, unit);
    if (!row.record->Started()) RecordMissingLocked(row, row.record->Start().reason);
  }
  if (options_.mode == Mode::kLines) {
    row.startedLine =
        Prefix(unit) + "started" +
        (unit.sameSerialSlot.empty() ? "" : ", same serial as " + unit.sameSerialSlot);
  }
  row.window = std::make_unique<RowWindow>(*this, row);
  return *row.window;
}

void StationConsole::UnitEnded(const UnitReport& report) {
  std::lock_guard lock(mutex_);
  Row& row = *rows_.at(report.unit.slot);
  row.running = false;
  --running_;
  if (report.end == UnitEnd::kPassed) ++passed_;
  if (UnitUnsuccessful(report.end)) ++failed_;
  // As known at its end: its serial may have been seen at another slot since.
  row.unit = report.unit;
  row.result = UnitEndName(report.end);
  if (report.end != UnitEnd::kPassed && !report.lastLine.empty()) {
    row.result += ": " + report.lastLine;
  }
  const int status = UnitExitStatus(report.end);
  const char* outcome = UnitOutcomeText(report.end);
  const std::uint64_t duration = Now() - row.startMs;
  // A unit without a job ends on the station's reason, as a line of its log.
  const bool noJob = report.result.outcome == JobOutcome::kNone;
  // The unit's end is told once its records are written.
  if (row.record) {
    const AppendResult ended = row.record->End(report);
    if (!ended.ok) RecordMissingLocked(row, ended.reason);
    if (!options_.journal.empty()) {
      RecordPlace place{options_.stationName, report.unit.slot, "station", std::nullopt};
      if (report.unit.identity) place.unit = IdentityOf(*report.unit.identity);
      const AppendResult kept =
          AppendToJournal(options_.journal, MakeJournalRecord(row.record->EndRecord(), place));
      if (!kept.ok) {
        if (journalProblem_.empty()) journalProblem_ = kept.reason;
        row.result += " (its record is not in the journal: " + kept.reason + ")";
      } else if (options_.recorded) {
        options_.recorded();
      }
    }
  }
  if (row.events) {
    if (noJob) row.events->AppendLog(report.lastLine + "\r\n");
    row.events->End(outcome, status, duration, {{}, UnitHints(report, options_.hints)},
                    UnitEndFields(report));
  }
  if (options_.mode == Mode::kLines) {
    if (!noJob) SayStartedLocked(row);
    row.startedLine.clear();
    WriteLocked(Prefix(report.unit) + row.result);
  }
}

void StationConsole::SayStartedLocked(Row& row) {
  if (row.startedLine.empty()) return;
  WriteLocked(row.startedLine);
  row.startedLine.clear();
}

std::string StationConsole::RowTextLocked(const Row& row) const {
  std::string text =
      row.unit.slot + "  " +
      (row.unit.serial.empty() && row.running ? std::string("-") : SerialText(row.unit));
  if (!row.running) return text + "  " + row.result;
  text += "  " + (row.step ? row.step->name : std::string("starting"));
  if (row.hasReading && !options_.quiet) {
    text += "  " + std::to_string(row.reading.percent) + "%";
    if (row.reading.bytesPerSecond) text += "  " + RateText(*row.reading.bytesPerSecond);
  }
  return text;
}

std::string StationConsole::TallyTextLocked() const {
  const double hours = static_cast<double>(Now() - startMs_) / 3'600'000.0;
  std::string text = "passed " + std::to_string(passed_) + ", failed " + std::to_string(failed_) +
                     ", running " + std::to_string(running_);
  // Units that passed: a failed or aborted one is no unit made.
  if (hours > 0 && passed_ > 0) {
    text += ", " + std::to_string(static_cast<long long>(passed_ / hours + 0.5)) + " units/h";
  }
  return text;
}

void StationConsole::DrawLocked() {
  const int columns = options_.columns ? options_.columns() : 0;
  const std::size_t width = static_cast<std::size_t>(columns > 1 ? columns - 1 : 79);
  const int height = options_.rows ? options_.rows() : 0;
  // The view ends with a newline, so it takes one line more than it draws: a
  // view as high as the terminal would scroll it at every redraw.
  const std::size_t room = static_cast<std::size_t>(height > 1 ? height - 1 : height == 1 ? 1 : 23);
  std::string frame;
  // Back to the first line drawn, then every line anew: a line that wrapped
  // could not be redrawn in place, so none is longer than the width.
  if (drawnLines_ > 0) frame += "\x1b[" + std::to_string(drawnLines_) + "A";
  int lines = 0;
  const auto add = [&](const std::string& text) {
    frame += "\r\x1b[2K" + CutMiddle(text, width) + "\n";
    ++lines;
  };
  // The tally always; the slots that fit above it, in order, and when not all
  // do, a line for the others in place of the last.
  const std::size_t slotRoom = room - 1;
  const std::size_t shown = rows_.size() <= slotRoom ? rows_.size()
                            : slotRoom > 0           ? slotRoom - 1
                                                     : 0;
  std::size_t index = 0;
  int hiddenRunning = 0;
  for (const auto& [slot, row] : rows_) {
    if (index++ < shown) {
      add(RowTextLocked(*row));
    } else if (row->running) {
      ++hiddenRunning;
    }
  }
  if (shown < rows_.size() && slotRoom > 0) {
    add("... " + std::to_string(rows_.size() - shown) + " more slots (" +
        std::to_string(hiddenRunning) + " running)");
  }
  add(TallyTextLocked());
  // Below the view nothing of a taller earlier one stays (the terminal shrank).
  frame += "\x1b[J";
  drawnLines_ = lines;
  std::fwrite(frame.data(), 1, frame.size(), options_.out);
  std::fflush(options_.out);
}

void StationConsole::Tick() {
  std::lock_guard lock(mutex_);
  if (options_.mode == Mode::kTerminal) DrawLocked();
}

void StationConsole::Summary(const StationSummary& summary) {
  std::lock_guard lock(mutex_);
  if (options_.mode == Mode::kTerminal) DrawLocked();
  const double hours = static_cast<double>(summary.elapsedMs) / 3'600'000.0;
  // Units that passed: a failed or aborted one is no unit made.
  const double perHour = hours > 0 ? summary.passed / hours : 0;
  const int status = StationExitStatus(summary, logWritten_);
  if (options_.mode == Mode::kJson) {
    nlohmann::ordered_json failures = nlohmann::ordered_json::array();
    for (const UnitReport& r : summary.unsuccessful) {
      nlohmann::ordered_json f = UnitEndFields(r);
      f["last_line"] = r.lastLine;
      f["hints"] = UnitHints(r, options_.hints);
      failures.push_back(f);
    }
    nlohmann::ordered_json notFlashed = nlohmann::ordered_json::array();
    for (const UnitReport& r : summary.notFlashed) {
      nlohmann::ordered_json f = UnitRecordFields(r.unit);
      f["reason"] = r.lastLine;
      notFlashed.push_back(f);
    }
    nlohmann::ordered_json missing = nlohmann::ordered_json::array();
    for (const auto& [unit, reason] : recordsMissing_) {
      nlohmann::ordered_json f = UnitRecordFields(unit);
      f["reason"] = reason;
      missing.push_back(f);
    }
    EventLocked("summary", {{"passed", summary.passed},
                            {"failed", summary.failed},
                            {"aborted", summary.aborted},
                            {"already_done", summary.alreadyDone},
                            {"skipped", summary.skipped},
                            {"refused", summary.refused},
                            {"not_flashed", summary.notFlashed.size()},
                            {"duration_ms", summary.elapsedMs},
                            {"units_per_hour", perHour},
                            {"exit_status", status},
                            {"failures", failures},
                            {"not_flashed_units", notFlashed},
                            {"records_missing", missing}});
    return;
  }
  WriteLocked("station: passed " + std::to_string(summary.passed) + ", failed " +
              std::to_string(summary.failed) + ", aborted " + std::to_string(summary.aborted) +
              ", already done " + std::to_string(summary.alreadyDone) + ", skipped " +
              std::to_string(summary.skipped) + ", refused " + std::to_string(summary.refused) +
              ", not flashed " + std::to_string(summary.notFlashed.size()) + ", " +
              std::to_string(static_cast<long long>(perHour + 0.5)) + " units per hour");
  for (const UnitReport& r : summary.unsuccessful) {
    WriteLocked(std::string(UnitEndName(r.end)) + " " + Prefix(r.unit) + r.lastLine);
  }
  for (const UnitReport& r : summary.notFlashed) {
    WriteLocked("not flashed " + NotFlashedPrefix(r) + r.lastLine);
  }
  for (const auto& [unit, reason] : recordsMissing_) {
    WriteLocked("record missing " + Prefix(unit) + reason);
  }
}

void StationConsole::RecordMissingLocked(Row& row, const std::string& reason) {
  logWritten_ = false;
  if (row.recordMissing) return;
  row.recordMissing = true;
  recordsMissing_.emplace_back(row.unit, reason);
}

bool StationConsole::RecordsWhole() const {
  std::lock_guard lock(mutex_);
  return logWritten_;
}

bool StationConsole::LogWritten() const {
  std::lock_guard lock(mutex_);
  return logWritten_;
}

bool StationConsole::JournalWritten() const {
  std::lock_guard lock(mutex_);
  return journalProblem_.empty();
}

std::string StationConsole::JournalProblem() const {
  std::lock_guard lock(mutex_);
  return journalProblem_;
}
