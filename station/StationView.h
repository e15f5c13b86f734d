#pragma once

#include <string>

#include "jobs/JobWindow.h"
#include "station/StationTypes.h"

// What the operator is shown. The station calls it from its own thread
// (arrivals, departures, Tick, the summary) and from every unit's thread (the
// unit's calls and its window), so a realisation guards its own state and
// writes each line whole.
class StationView {
 public:
  virtual ~StationView() = default;
  virtual void Arrived(const std::string& slot) = 0;
  virtual void Departed(const std::string& slot) = 0;
  // The unit's identity is known and its job about to run: the window its job
  // reports to, valid until UnitEnded for the same slot.
  virtual JobWindow& UnitStarted(const UnitInfo& unit) = 0;
  virtual void UnitEnded(const UnitReport& report) = 0;
  // Once per pass of the station's loop (a terminal view redraws here).
  virtual void Tick() {}
  virtual void Summary(const StationSummary& summary) = 0;
  // False once a unit's record could not be written whole: the station gives
  // no further unit its job (none is flashed unrecorded) and ends once the
  // running jobs have. Any thread.
  virtual bool RecordsWhole() const { return true; }
};
