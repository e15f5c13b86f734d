#include "app/common/ProductionView.h"

#include <utility>

#include "station/UnitRecord.h"

namespace {

std::string SerialShown(const UnitInfo& unit) {
  const std::string serial = unit.serial.empty() ? "-" : unit.serial;
  return unit.serialUnique ? serial : serial + " (by slot)";
}

// The log's step names without the dots that end them ("Writing...").
std::string StepName(std::string step) {
  while (!step.empty() && step.back() == '.') step.pop_back();
  return step;
}

}  // namespace

struct ProductionView::Row {
  SlotRow shown;
  int progressMax = 0;
  std::unique_ptr<UnitRecord> record;
  std::unique_ptr<JobWindow> window;
  bool present = true;
};

// The unit's window: its log and progress land in its row, and in its record.
class ProductionView::RowWindow final : public JobWindow {
 public:
  RowWindow(ProductionView& view, Row& row) : view_(view), row_(row) {}

  void AppendLog(const std::string& text) override {
    {
      std::lock_guard lock(view_.mutex_);
      if (row_.record) row_.record->AddLog(text);
    }
    view_.Changed();
  }
  void Step(const StepEvent& event) override {
    if (event.phase != StepEvent::Phase::kBegun) return;
    {
      std::lock_guard lock(view_.mutex_);
      row_.shown.step = StepName(event.name);
      row_.shown.percent = -1;  // a new step has no progress until it sets its range
    }
    view_.Changed();
  }
  void SetProgressRange(int max) override {
    {
      std::lock_guard lock(view_.mutex_);
      row_.progressMax = max;
      row_.shown.percent = 0;
    }
    view_.Changed();
  }
  void SetProgressPosition(int pos) override {
    {
      std::lock_guard lock(view_.mutex_);
      // The position is of the block about to be written (or just written):
      // counted done, the last one reads 100%, as the command line shows it.
      if (row_.progressMax > 0) {
        const long long done = static_cast<long long>(pos) + 1;
        const long long percent = done * 100 / row_.progressMax;
        row_.shown.percent = static_cast<int>(percent < 0 ? 0 : percent > 100 ? 100 : percent);
      }
    }
    view_.Changed();
  }
  void SetButtonEnabled(JobButton, bool) override {}

 private:
  ProductionView& view_;
  Row& row_;
};

ProductionView::ProductionView(Options options) : options_(std::move(options)) {}

ProductionView::~ProductionView() = default;

void ProductionView::Changed() const {
  if (options_.changed) options_.changed();
}

ProductionView::Row& ProductionView::RowOfLocked(const std::string& slot) {
  std::unique_ptr<Row>& row = rows_[slot];
  if (!row) {
    row = std::make_unique<Row>();
    row->shown.slot = slot;
    row->shown.serial = "-";
    order_.push_back(slot);
  }
  return *row;
}

void ProductionView::Arrived(const std::string& slot) {
  {
    std::lock_guard lock(mutex_);
    Row& row = RowOfLocked(slot);
    row.present = true;
    if (!row.shown.running) row.shown.result = "arrived";
  }
  Changed();
}

void ProductionView::Departed(const std::string& slot) {
  {
    std::lock_guard lock(mutex_);
    Row& row = RowOfLocked(slot);
    row.present = false;
    // A unit still running ends with its job's failure line; one that has
    // ended keeps its result, now with the note that it has gone.
    if (!row.shown.running)
      row.shown.result += row.shown.result.empty() ? "departed" : ", departed";
  }
  Changed();
}

JobWindow& ProductionView::UnitStarted(const UnitInfo& unit) {
  JobWindow* window = nullptr;
  {
    std::lock_guard lock(mutex_);
    Row& row = RowOfLocked(unit.slot);
    // A fresh line per unit: nothing of the previous unit's steps stays.
    row.progressMax = 0;
    row.shown = SlotRow{unit.slot, SerialShown(unit), "starting", -1, "writing", true};
    ++tally_.running;
    row.record.reset();
    // With no log file the record is only collected, for the journal.
    if (!options_.logFile.empty() || options_.recorded) {
      row.record = std::make_unique<UnitRecord>(options_.logFile, options_.facts, unit);
      if (!row.record->Started()) logWritten_ = false;
    }
    row.window = std::make_unique<RowWindow>(*this, row);
    window = row.window.get();
  }
  Changed();
  return *window;
}

void ProductionView::UnitEnded(const UnitReport& report) {
  std::unique_ptr<UnitRecord> ended;
  {
    std::lock_guard lock(mutex_);
    Row& row = RowOfLocked(report.unit.slot);
    row.shown.running = false;
    --tally_.running;
    if (report.end == UnitEnd::kPassed) {
      ++tally_.passed;
      row.shown.percent = 100;
    } else if (UnitUnsuccessful(report.end)) {
      ++tally_.failed;
    }
    row.shown.result = report.end == UnitEnd::kAlreadyDone ? "done" : UnitEndName(report.end);
    if (report.end != UnitEnd::kPassed && report.end != UnitEnd::kAlreadyDone &&
        !report.lastLine.empty()) {
      row.shown.result += ": " + report.lastLine;
    }
    if (!row.present) row.shown.result += ", departed";
    if (row.record && !row.record->End(report).ok) logWritten_ = false;
    ended = std::move(row.record);
  }
  // The journal is synced outside the lock: no other unit's line waits for it.
  if (ended && options_.recorded) {
    const AppendResult kept = options_.recorded(ended->EndRecord(), report);
    if (!kept.ok) {
      std::lock_guard lock(mutex_);
      RowOfLocked(report.unit.slot).shown.result +=
          " (its record is not in the journal: " + kept.reason + ")";
    }
  }
  Changed();
}

void ProductionView::Summary(const StationSummary& summary) {
  {
    std::lock_guard lock(mutex_);
    summary_ = summary;
  }
  Changed();
}

ProductionView::Snapshot ProductionView::Take() const {
  std::lock_guard lock(mutex_);
  Snapshot snapshot;
  for (const std::string& slot : order_) snapshot.rows.push_back(rows_.at(slot)->shown);
  snapshot.tally = tally_;
  snapshot.summary = summary_;
  snapshot.logWritten = logWritten_;
  return snapshot;
}
