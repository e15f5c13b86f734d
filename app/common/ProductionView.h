#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/AppendFile.h"
#include "runlog/RunFacts.h"
#include "station/StationView.h"

// One line of the production page's table of slots, as a person reads it.
struct SlotRow {
  std::string slot;
  std::string serial;  // "-" before it is known; "(by slot)" when not unique
  std::string step;    // the step running, or the last one the unit was in
  int percent = -1;    // the step's progress; -1 when it has none
  std::string result;  // "writing" while the job runs, then how it ended
  bool running = false;

  friend bool operator==(const SlotRow&, const SlotRow&) = default;
};

// The page's tally. Failed counts every unit that did not pass: failed,
// aborted and refused, as the command-line station's tally does.
struct ProductionTally {
  int passed = 0;
  int failed = 0;
  int running = 0;
};

// The station as the production page shows it: the station's calls (from its
// own thread and every unit's) land here under one lock, each unit's record is
// written to the log file as it goes, and changed() says that there is
// something new to show. The page reads it on the UI thread (Snapshot), so no
// unit ever waits for the window.
class ProductionView final : public StationView {
 public:
  struct Options {
    std::string logFile;  // empty: no records in a log file
    // Each unit's end record, once its log has it, on the unit's thread (the
    // journal's hook); a record it could not keep is said on the unit's line.
    std::function<AppendResult(const nlohmann::ordered_json& end, const UnitReport& report)>
        recorded;
    RunFacts facts;                 // program, version, command and image of every unit
    std::function<void()> changed;  // any thread, never under the view's lock; must not wait
  };

  explicit ProductionView(Options options);
  ~ProductionView() override;
  ProductionView(const ProductionView&) = delete;
  ProductionView& operator=(const ProductionView&) = delete;

  void Arrived(const std::string& slot) override;
  void Departed(const std::string& slot) override;
  JobWindow& UnitStarted(const UnitInfo& unit) override;
  void UnitEnded(const UnitReport& report) override;
  void Summary(const StationSummary& summary) override;

  struct Snapshot {
    std::vector<SlotRow> rows;  // in the order the slots were first seen
    ProductionTally tally;
    std::optional<StationSummary> summary;  // once the station has ended
    bool logWritten = true;                 // false once a record could not be written
  };
  Snapshot Take() const;

 private:
  struct Row;
  class RowWindow;

  void Changed() const;
  Row& RowOfLocked(const std::string& slot);

  Options options_;
  mutable std::mutex mutex_;
  std::vector<std::string> order_;                    // guarded by mutex_
  std::map<std::string, std::unique_ptr<Row>> rows_;  // guarded by mutex_
  ProductionTally tally_;                             // guarded by mutex_
  std::optional<StationSummary> summary_;             // guarded by mutex_
  bool logWritten_ = true;                            // guarded by mutex_
};
