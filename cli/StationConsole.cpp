#include "cli/StationConsole.h"

#include <optional>
#include <utility>

#include "cli/JsonEvents.h"
#include "cli/ProgressMeter.h"
#include "records/Journal.h"
#include "records/JournalRecord.h"
#include "runlog/LogLines.h"
#include "runlog/RunLog.h"

namespace {

std::string SerialText(const UnitInfo& unit) {
  const std::string serial = unit.serial.empty() ? "-" : unit.serial;
  // Told apart by its slot: the record says so, and so does the line.
  return unit.serialUnique ? serial : serial + " (by slot)";
}

std::string Prefix(const UnitInfo& unit) {
  return unit.slot + " " + SerialText(unit) + ": ";
}

nlohmann::ordered_json UnitFields(const UnitInfo& unit) {
  nlohmann::ordered_json fields = {
      {"slot", unit.slot}, {"serial", unit.serial}, {"serial_unique", unit.serialUnique}};
  if (!unit.sameSerialSlot.empty()) fields["same_serial_slot"] = unit.sameSerialSlot;
  return fields;
}

JobOutcome OutcomeOf(UnitEnd end) {
  switch (end) {
    case UnitEnd::kPassed:
    case UnitEnd::kAlreadyDone:
      return JobOutcome::kSucceeded;
    case UnitEnd::kAborted:
      return JobOutcome::kAborted;
    case UnitEnd::kFailed:
    case UnitEnd::kRefused:
      break;
  }
  return JobOutcome::kFailed;
}

}  // namespace

// What one slot shows.
struct StationConsole::Row {
  UnitInfo unit;
  bool present = true;
  bool running = false;
  std::string result;  // once the unit ended
  LogLineCollector lines;
  ProgressMeter meter;
  ProgressReading reading;
  bool hasReading = false;
  std::unique_ptr<JsonEventWindow> events;  // json
  std::unique_ptr<RunLog> log;              // with a log file
  std::unique_ptr<JobWindow> window;        // the unit's job reports here
  std::uint64_t startMs = 0;
};

// The unit's window: every call lands in its row under the view's lock.
class StationConsole::RowWindow final : public JobWindow {
 public:
  RowWindow(StationConsole& view, Row& row) : view_(view), row_(row) {}

  void AppendLog(const std::string& text) override {
    std::lock_guard lock(view_.mutex_);
    if (row_.log) row_.log->AddLog(text);
    if (row_.events) row_.events->AppendLog(text);
    for (const LogLine& line : row_.lines.Add(text, view_.Now())) {
      if (view_.options_.mode == Mode::kLines) view_.WriteLocked(Prefix(row_.unit) + line.text);
    }
  }
  void SetProgressRange(int max) override {
    std::lock_guard lock(view_.mutex_);
    if (row_.events) row_.events->SetProgressRange(max);
    row_.meter.Start(PhaseOfStep(row_.lines.OpenStep()), max, view_.Now());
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

StationConsole::~StationConsole() = default;

std::uint64_t StationConsole::Now() const {
  return options_.nowMs ? options_.nowMs() : 0;
}

void StationConsole::WriteLocked(const std::string& line) {
  const std::string whole = line + "\n";
  std::fwrite(whole.data(), 1, whole.size(), options_.out);
  std::fflush(options_.out);
}

void StationConsole::EventLocked(const char* type, const nlohmann::ordered_json& fields) {
  nlohmann::ordered_json event = {{"schema", kRecordSchemaVersion}, {"event", type}};
  event.update(fields);
  const std::string line = JsonLine(event);
  std::fwrite(line.data(), 1, line.size(), options_.out);
  std::fflush(options_.out);
}

void StationConsole::Arrived(const std::string& slot) {
  std::lock_guard lock(mutex_);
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
    o.fields = UnitFields(unit);
    row.events = std::make_unique<JsonEventWindow>(o);
    row.events->Start(facts);
  }
  if (!options_.logFile.empty() || !options_.journal.empty()) {
    row.log = std::make_unique<RunLog>(options_.logFile);
    if (!row.log->Start(facts).ok) logWritten_ = false;
  }
  if (options_.mode == Mode::kLines) {
    WriteLocked(Prefix(unit) + "started" +
                (unit.sameSerialSlot.empty() ? "" : ", same serial as " + unit.sameSerialSlot));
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
  if (report.end == UnitEnd::kFailed || report.end == UnitEnd::kAborted ||
      report.end == UnitEnd::kRefused) {
    ++failed_;
  }
  row.result = UnitEndName(report.end);
  if (report.end != UnitEnd::kPassed && !report.lastLine.empty()) {
    row.result += ": " + report.lastLine;
  }
  const int status = report.end == UnitEnd::kPassed || report.end == UnitEnd::kAlreadyDone ? 0 : 1;
  const std::uint64_t duration = Now() - row.startMs;
  if (row.log) {
    if (report.result.outcome == JobOutcome::kNone) row.log->AddLog(report.lastLine + "\r\n");
    if (!row.log->End(OutcomeOf(report.end), status).ok) logWritten_ = false;
    if (!options_.journal.empty()) {
      RecordPlace place{options_.stationName, report.unit.slot, "station", std::nullopt};
      if (report.unit.identity) place.unit = IdentityOf(*report.unit.identity);
      const AppendResult kept =
          AppendToJournal(options_.journal, MakeJournalRecord(row.log->EndRecord(), place));
      if (!kept.ok) {
        if (journalProblem_.empty()) journalProblem_ = kept.reason;
        row.result += " (its record is not in the journal: " + kept.reason + ")";
      } else if (options_.recorded) {
        options_.recorded();
      }
    }
  }
  // The unit's end is told once its records are written.
  if (row.events) {
    if (report.end == UnitEnd::kAlreadyDone || report.end == UnitEnd::kRefused ||
        report.result.outcome == JobOutcome::kNone) {
      row.events->AppendLog(report.lastLine + "\r\n");
    }
    row.events->End(OutcomeOf(report.end), status, duration);
  }
  if (options_.mode == Mode::kLines) WriteLocked(Prefix(report.unit) + row.result);
}

std::string StationConsole::RowTextLocked(const Row& row) const {
  std::string text =
      row.unit.slot + "  " +
      (row.unit.serial.empty() && row.running ? std::string("-") : SerialText(row.unit));
  if (!row.running) return text + "  " + row.result;
  const std::string step = row.lines.OpenStep();
  text += "  " + (step.empty() ? std::string("starting") : step);
  if (row.hasReading && !options_.quiet) {
    text += "  " + std::to_string(row.reading.percent) + "%";
    if (row.reading.bytesPerSecond) text += "  " + RateText(*row.reading.bytesPerSecond);
  }
  return text;
}

std::string StationConsole::TallyTextLocked() const {
  const double hours = static_cast<double>(Now() - startMs_) / 3'600'000.0;
  const int ended = passed_ + failed_;
  std::string text = "passed " + std::to_string(passed_) + ", failed " + std::to_string(failed_) +
                     ", running " + std::to_string(running_);
  if (hours > 0 && ended > 0) {
    text += ", " + std::to_string(static_cast<long long>(ended / hours + 0.5)) + " units/h";
  }
  return text;
}

void StationConsole::DrawLocked() {
  const int columns = options_.columns ? options_.columns() : 0;
  const std::size_t width = static_cast<std::size_t>(columns > 1 ? columns - 1 : 79);
  std::string frame;
  // Back to the first line drawn, then every line anew: a line that wrapped
  // could not be redrawn in place, so none is longer than the width.
  if (drawnLines_ > 0) frame += "\x1b[" + std::to_string(drawnLines_) + "A";
  int lines = 0;
  const auto add = [&](std::string text) {
    if (text.size() > width) text.resize(width);
    frame += "\r\x1b[2K" + text + "\n";
    ++lines;
  };
  for (const auto& [slot, row] : rows_) add(RowTextLocked(*row));
  add(TallyTextLocked());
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
  const int ended = summary.passed + summary.failed + summary.aborted;
  const double perHour = hours > 0 ? ended / hours : 0;
  if (options_.mode == Mode::kJson) {
    nlohmann::ordered_json failures = nlohmann::ordered_json::array();
    for (const UnitReport& r : summary.unsuccessful) {
      nlohmann::ordered_json f = UnitFields(r.unit);
      f["result"] = UnitEndName(r.end);
      f["last_line"] = r.lastLine;
      failures.push_back(f);
    }
    EventLocked("summary", {{"passed", summary.passed},
                            {"failed", summary.failed},
                            {"aborted", summary.aborted},
                            {"already_done", summary.alreadyDone},
                            {"refused", summary.refused},
                            {"duration_ms", summary.elapsedMs},
                            {"units_per_hour", perHour},
                            {"exit_status", StationExitStatus(summary)},
                            {"failures", failures}});
    return;
  }
  WriteLocked("station: passed " + std::to_string(summary.passed) + ", failed " +
              std::to_string(summary.failed) + ", aborted " + std::to_string(summary.aborted) +
              ", already done " + std::to_string(summary.alreadyDone) + ", refused " +
              std::to_string(summary.refused) + ", " +
              std::to_string(static_cast<long long>(perHour + 0.5)) + " units per hour");
  for (const UnitReport& r : summary.unsuccessful) {
    WriteLocked(std::string(UnitEndName(r.end)) + " " + Prefix(r.unit) + r.lastLine);
  }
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
