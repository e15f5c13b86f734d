#pragma once

#include <optional>
#include <string>

// What --record, --replay, --replay-timing and --simulate allow together, the
// same for every front end: a session is recorded or replayed, not both; a
// replay answers in place of any device, the simulated one too; the recorded
// delays are kept only on a replay. The reason for the first rule broken
// (without the program's name); nullopt when none is.
struct SessionTapChoice {
  bool record = false;
  bool replay = false;
  bool replayTiming = false;
  bool simulate = false;
};
std::optional<std::string> SessionTapConflict(const SessionTapChoice& choice);
