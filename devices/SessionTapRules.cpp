/*
 * Checks the flags in a fixed order and stops at the first conflict: with record, replay and
 * simulate all set, only the record and replay message comes back.
 */
#include "devices/SessionTapRules.h"

#include "devices/DeviceChoice.h"

std::optional<std::string> SessionTapConflict(const SessionTapChoice& choice) {
  const std::string record = kRecordOption;
  const std::string replay = kReplayOption;
  if (choice.record && choice.replay) return record + " and " + replay + " cannot be used together";
  if (choice.replay && choice.simulate) {
    return replay + " and " + kSimulateOption + " cannot be used together";
  }
  if (choice.replayTiming && !choice.replay) {
    return std::string(kReplayTimingOption) + " needs " + replay;
  }
  return std::nullopt;
}
