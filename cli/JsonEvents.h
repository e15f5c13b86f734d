#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/ProgressMeter.h"
#include "jobs/JobWindow.h"
#include "runlog/LogLines.h"
#include "runlog/RunFacts.h"

// What standard error says after a run, for the end event: the one-line
// reason the run did not do what was asked (a --serial or --device miss, a
// replay that left its recording), when there is one, and the hints.
struct RunEndTexts {
  std::string reason;
  std::vector<std::string> hints;
};

// The window for --json: the run's events as JSON Lines on one stream in place
// of the log (docs/json-events.md). "start" and "end" come from the front end;
// the job's log becomes "step" events (the line of a step the job reported,
// jobs/JobSteps.h) and "log" events (any other line); its progress becomes "progress" events, at
// most one per whole percent of each phase. Each event is written and flushed whole.
class JsonEventWindow final : public JobWindow {
 public:
  struct Options {
    std::FILE* out = stdout;
    bool progress = true;                  // false: no progress events (--quiet)
    std::function<std::uint64_t()> nowMs;  // a monotonic clock in milliseconds
    // Fields every event carries after its type (the station's slot and serial).
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  };

  explicit JsonEventWindow(Options options);

  void Start(const RunFacts& facts);
  void End(JobOutcome outcome, int exitStatus, std::uint64_t durationMs,
           const RunEndTexts& said = {});
  // The same with the outcome as the event names it, and fields that replace
  // the ones every event carried (the station's unit, as known at its end).
  void End(const char* outcome, int exitStatus, std::uint64_t durationMs, const RunEndTexts& said,
           const nlohmann::ordered_json& fields);

  void AppendLog(const std::string& text) override;
  void SetProgressRange(int max) override;
  void SetProgressPosition(int pos) override;
  void SetButtonEnabled(JobButton button, bool enabled) override;
  void Step(const StepEvent& event) override;

 private:
  void Write(const char* type, const nlohmann::ordered_json& fields);
  void WriteLine(const LogLine& line);

  Options options_;
  LogLineCollector lines_;
  // The step whose line is open: begun, or ended and its outcome on its way.
  std::optional<StepEvent> step_;
  ProgressMeter meter_;
  int lastPercent_ = -1;
};
