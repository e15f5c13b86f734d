#include "station/UnitRecord.h"

#include <utility>

nlohmann::ordered_json UnitRecordFields(const UnitInfo& unit) {
  nlohmann::ordered_json fields = {
      {"slot", unit.slot}, {"serial", unit.serial}, {"serial_unique", unit.serialUnique}};
  if (!unit.sameSerialSlot.empty()) fields["same_serial_slot"] = unit.sameSerialSlot;
  return fields;
}

nlohmann::ordered_json UnitEndFields(const UnitReport& report) {
  nlohmann::ordered_json fields = UnitRecordFields(report.unit);
  fields["result"] = UnitEndName(report.end);
  return fields;
}

const char* UnitOutcomeText(UnitEnd end) {
  switch (end) {
    case UnitEnd::kPassed:
      return OutcomeName(JobOutcome::kSucceeded);
    case UnitEnd::kAlreadyDone:
    case UnitEnd::kSkipped:
    case UnitEnd::kNotFlashed:
      return "skipped";
    case UnitEnd::kAborted:
      return OutcomeName(JobOutcome::kAborted);
    case UnitEnd::kFailed:
    case UnitEnd::kRefused:
      break;
  }
  return OutcomeName(JobOutcome::kFailed);
}

int UnitExitStatus(UnitEnd end) {
  return UnitUnsuccessful(end) ? 1 : 0;
}

UnitRecord::UnitRecord(const std::string& path, RunFacts facts, const UnitInfo& unit) : log_(path) {
  facts.devicePath = unit.slot;
  facts.deviceSerial = unit.serial;
  log_.SetFields(UnitRecordFields(unit));
  started_ = log_.Start(facts);
}

void UnitRecord::AddLog(const std::string& piece) {
  log_.AddLog(piece);
}

AppendResult UnitRecord::End(const UnitReport& report) {
  if (report.result.outcome == JobOutcome::kNone) log_.AddLog(report.lastLine + "\r\n");
  log_.SetFields(UnitEndFields(report));
  return log_.End(UnitOutcomeText(report.end), UnitExitStatus(report.end));
}
