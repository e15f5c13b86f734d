#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "cli/Hints.h"
#include "cli/TextFit.h"
#include "runlog/RunFacts.h"
#include "station/StationView.h"

// What the operator of a station sees, in one of three forms:
//   terminal  one line per slot redrawn in place (slot, serial, phase,
//             percent, rate, result) and a summary line below them, within
//             the terminal's rows and columns;
//   lines     whole lines only, never a fragment: one per unit and per step,
//             each led by its slot and serial, and one per arrival, departure
//             and unit end (for a file, a pipe, a log collector);
//   json      the single-device command's events, each with the slot and
//             serial, plus "arrival", "departure" and "summary" events.
// With a log file, every unit's run is recorded there as the single-device
// command records one (a start line and an end line, each one write).
// Thread-safe: every call takes the view's lock, and each line goes out whole.
class StationConsole final : public StationView {
 public:
  enum class Mode { kTerminal, kLines, kJson };
  struct Options {
    Mode mode = Mode::kLines;
    std::FILE* out = stdout;
    bool quiet = false;                    // no progress: lines and events of steps only
    std::string logFile;                   // empty: no record
    std::string journal;                   // every unit's record, synced; empty: none
    std::string stationName;               // the journal's name of the station
    std::function<void()> recorded;        // after each record the journal took
    RunFacts facts;                        // program, version, command and image of every unit
    std::function<int()> columns;          // the terminal's width; 0 or none: 80
    std::function<int()> rows;             // the terminal's height; 0 or none: 24
    std::function<std::uint64_t()> nowMs;  // a monotonic clock in milliseconds
    HintFacts hints;                       // for the hints of units that did not pass
  };

  explicit StationConsole(Options options);
  ~StationConsole() override;

  void Arrived(const std::string& slot) override;
  void Departed(const std::string& slot) override;
  JobWindow& UnitStarted(const UnitInfo& unit) override;
  void UnitEnded(const UnitReport& report) override;
  void Tick() override;
  void Summary(const StationSummary& summary) override;
  bool RecordsWhole() const override;

  // False once a unit's record could not be written (the reason is on the output).
  bool LogWritten() const;
  // False once a unit's record could not be written to the journal; the reason.
  bool JournalWritten() const;
  std::string JournalProblem() const;

 private:
  struct Row;
  class RowWindow;
  friend class RowWindow;

  void WriteLocked(const std::string& line);
  void EventLocked(const char* type, const nlohmann::ordered_json& fields);
  void DrawLocked();
  std::string RowTextLocked(const Row& row) const;
  std::string TallyTextLocked() const;
  std::uint64_t Now() const;
  void RecordMissingLocked(Row& row, const std::string& reason);
  void SayStartedLocked(Row& row);

  Options options_;
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Row>, NaturalOrder> rows_;  // by slot, #2 before #19
  int drawnLines_ = 0;
  int passed_ = 0;
  int failed_ = 0;
  int running_ = 0;
  std::uint64_t startMs_ = 0;
  bool logWritten_ = true;
  // Units whose record is not whole in the log, with why.
  std::vector<std::pair<UnitInfo, std::string>> recordsMissing_;
  std::string journalProblem_;  // the first reason a record missed the journal
};
