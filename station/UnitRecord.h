#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/AppendFile.h"
#include "runlog/RunFacts.h"
#include "runlog/RunLog.h"
#include "station/StationTypes.h"

// The unit's fields every record and event of it carries: slot, serial,
// serial_unique and, when another slot showed its serial, same_serial_slot.
nlohmann::ordered_json UnitRecordFields(const UnitInfo& unit);
// The same at the unit's end, with the station's verdict ("result").
nlohmann::ordered_json UnitEndFields(const UnitReport& report);
// What a unit's record and end event say it ended with: the job's outcome, or
// "skipped" for a unit the station chose not to flash (already done, skipped,
// given no job): never a success it did not have.
const char* UnitOutcomeText(UnitEnd end);
// Its exit status: 1 for a unit that failed, was aborted or refused.
int UnitExitStatus(UnitEnd end);

// One unit's record in a log file shared by every front end's runs (--log
// FILE): the single-device command's start line as the unit's job starts, its
// log, and its end line, each line one write (runlog/RunLog.h), each carrying
// the unit's fields. Every station front end writes its units' records through
// it, so the records read the same whatever shows the station. Any thread; one
// unit's calls in order.
class UnitRecord {
 public:
  // Writes the start line: facts (program, version, command, image) with the
  // unit's slot and serial.
  UnitRecord(const std::string& path, RunFacts facts, const UnitInfo& unit);

  // The start line went to the file (not: Start().reason says why).
  bool Started() const { return started_.ok; }
  const AppendResult& Start() const { return started_; }
  // A piece of the unit's log text.
  void AddLog(const std::string& piece);
  // Writes the end line; a unit whose job never ran gets its reason as its
  // log's last line.
  AppendResult End(const UnitReport& report);
  // The end line as written (the journal's record is made from it).
  const nlohmann::ordered_json& EndRecord() const { return log_.EndRecord(); }

 private:
  RunLog log_;
  AppendResult started_;
};
