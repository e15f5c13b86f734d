#pragma once

#include <memory>
#include <string>

#include "jobs/JobWindow.h"
#include "runlog/RunFacts.h"
#include "runlog/RunLog.h"
#include "station/StationTypes.h"

// How a unit's end reads as a job's outcome and exit status: already done is a
// success, refused a failure.
JobOutcome UnitJobOutcome(UnitEnd end);
int UnitExitStatus(UnitEnd end);

// One unit's record in a log file shared by every front end's runs (--log
// FILE): the single-device command's start line as the unit's job starts, its
// log, and its end line, each line one write (runlog/RunLog.h). Every station
// front end writes its units' records through it, so the records read the same
// whatever shows the station. Any thread; one unit's calls in order.
class UnitRecord {
 public:
  // Writes the start line: facts (program, version, command, image) with the
  // unit's slot and serial.
  UnitRecord(const std::string& path, RunFacts facts, const UnitInfo& unit);

  // The start line went to the file.
  bool Started() const { return started_; }
  // A piece of the unit's log text.
  void AddLog(const std::string& piece);
  // Writes the end line; a unit whose job never ran gets its reason as its log's
  // last line. True when written.
  bool End(const UnitReport& report);

 private:
  RunLog log_;
  bool started_ = false;
};
