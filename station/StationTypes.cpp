#include "station/StationTypes.h"

const char* UnitEndName(UnitEnd end) {
  switch (end) {
    case UnitEnd::kPassed:
      return "passed";
    case UnitEnd::kFailed:
      return "failed";
    case UnitEnd::kAborted:
      return "aborted";
    case UnitEnd::kAlreadyDone:
      return "already done";
    case UnitEnd::kSkipped:
      return "skipped";
    case UnitEnd::kRefused:
      return "refused";
    case UnitEnd::kNotFlashed:
      return "not flashed";
  }
  return "?";
}

bool UnitUnsuccessful(UnitEnd end) {
  return end == UnitEnd::kFailed || end == UnitEnd::kAborted || end == UnitEnd::kRefused;
}

int StationExitStatus(const StationSummary& summary, bool recordsWhole) {
  if (!recordsWhole) return 2;
  return summary.failed + summary.aborted + summary.refused == 0 ? 0 : 1;
}
