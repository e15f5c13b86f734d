#include "station/UnitRecord.h"

#include <utility>

JobOutcome UnitJobOutcome(UnitEnd end) {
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

int UnitExitStatus(UnitEnd end) {
  return end == UnitEnd::kPassed || end == UnitEnd::kAlreadyDone ? 0 : 1;
}

UnitRecord::UnitRecord(const std::string& path, RunFacts facts, const UnitInfo& unit) : log_(path) {
  facts.devicePath = unit.slot;
  facts.deviceSerial = unit.serial;
  started_ = log_.Start(facts).ok;
}

void UnitRecord::AddLog(const std::string& piece) {
  log_.AddLog(piece);
}

bool UnitRecord::End(const UnitReport& report) {
  if (report.result.outcome == JobOutcome::kNone) log_.AddLog(report.lastLine + "\r\n");
  return log_.End(UnitJobOutcome(report.end), UnitExitStatus(report.end)).ok;
}
