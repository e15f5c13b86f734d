/*
 * Names unit outcomes and reduces a run's tallies to an exit status.
 */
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
    case UnitEnd::kRefused:
      return "refused";
  }
  return "?";
}

int StationExitStatus(const StationSummary& summary) {
  // alreadyDone is left out: 3 passed and 2 already done still give 0.
  return summary.failed + summary.aborted + summary.refused == 0 ? 0 : 1;
}
