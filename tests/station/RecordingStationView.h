#pragma once

// A station view for tests: keeps every arrival, departure, unit and summary,
// and gives each unit a window the test can act on.

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "station/StationView.h"
#include "tests/support/RecordingWindow.h"

// Keeps what the station showed, and gives each unit a window a test can act on.
class RecordingView final : public StationView {
 public:
  // Called at each call of a unit's window (on the unit's thread).
  std::function<void(const std::string& slot, const RecordingWindow::Call&)> onUnitCall;

  void Arrived(const std::string& slot) override { Note("arrived " + slot); }
  void Departed(const std::string& slot) override { Note("departed " + slot); }
  // Called as a unit's job is decided, before it starts (on the unit's thread).
  std::function<void(const std::string& slot)> onUnitStarted;

  JobWindow& UnitStarted(const UnitInfo& unit) override {
    if (onUnitStarted) onUnitStarted(unit.slot);
    std::lock_guard lock(mutex_);
    auto window = std::make_unique<RecordingWindow>();
    window->onCall = [this, slot = unit.slot](const RecordingWindow::Call& call) {
      if (onUnitCall) onUnitCall(slot, call);
    };
    windows_.push_back(std::move(window));
    started_.push_back(unit);
    maxRunning_ = std::max(maxRunning_, ++running_);
    return *windows_.back();
  }
  void UnitEnded(const UnitReport& report) override {
    std::lock_guard lock(mutex_);
    reports_.push_back(report);
    --running_;
  }
  void Summary(const StationSummary& summary) override {
    std::lock_guard lock(mutex_);
    summaries_.push_back(summary);
  }

  std::vector<UnitReport> Reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::vector<UnitReport> ReportsOf(const std::string& slot) const {
    std::vector<UnitReport> mine;
    for (const UnitReport& r : Reports()) {
      if (r.unit.slot == slot) mine.push_back(r);
    }
    return mine;
  }
  std::vector<std::string> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The most units whose jobs ran at one time.
  int MaxRunning() const {
    std::lock_guard lock(mutex_);
    return maxRunning_;
  }
  int SummaryCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(summaries_.size());
  }

 private:
  void Note(const std::string& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<RecordingWindow>> windows_;
  std::vector<UnitInfo> started_;
  std::vector<UnitReport> reports_;
  std::vector<StationSummary> summaries_;
  std::vector<std::string> events_;
  int running_ = 0;
  int maxRunning_ = 0;
};
