/*
 * Turns a job's raw positions into percent, speed and time left, and words them for display. Start
 * fixes the phase, total and starting time; Read changes nothing and works each reading out from
 * those. Speed and time left are therefore averages since Start, not momentary values.
 */
#include "cli/ProgressMeter.h"

#include <cmath>
#include <cstdio>

#include "bootloader/Requests.h"

ProgressPhase PhaseOf(JobStep step) {
  if (step == JobStep::kEraseWait) return ProgressPhase::kErase;
  if (step == JobStep::kWriteBlocks) return ProgressPhase::kWrite;
  return ProgressPhase::kOther;
}

const char* PhaseName(ProgressPhase phase) {
  switch (phase) {
    case ProgressPhase::kErase:
      return "erase";
    case ProgressPhase::kWrite:
      return "write";
    case ProgressPhase::kOther:
      break;
  }
  return "other";
}

void ProgressMeter::Start(ProgressPhase phase, int total, std::uint64_t nowMs) {
  phase_ = phase;
  total_ = total;
  startMs_ = nowMs;
}

ProgressReading ProgressMeter::Read(int done, std::uint64_t nowMs) const {
  ProgressReading r;
  r.total = total_;
  r.done = done < 0 ? 0 : (done > total_ ? total_ : done);
  // Widened before multiplying, as done * 100 could overflow an int; a total of 0 reads 0%.
  r.percent = total_ > 0 ? static_cast<int>(static_cast<long long>(r.done) * 100 / total_) : 0;
  // A clock that stood still or went back counts as no time; the unsigned difference would wrap.
  const double seconds = nowMs > startMs_ ? static_cast<double>(nowMs - startMs_) / 1000.0 : 0.0;
  if (phase_ == ProgressPhase::kWrite) {
    r.bytes = static_cast<std::uint64_t>(r.done) * FlashBlockSize;
    r.totalBytes = static_cast<std::uint64_t>(total_) * FlashBlockSize;
    if (seconds > 0) r.bytesPerSecond = static_cast<double>(*r.bytes) / seconds;
  }
  if (seconds > 0 && r.done > 0) {
    // Assumes the average pace holds: 25 of 100 done in 10 s leaves 10 * 75 / 25 = 30 s.
    r.secondsLeft = seconds * static_cast<double>(total_ - r.done) / static_cast<double>(r.done);
  }
  return r;
}

std::string ClockText(double seconds) {
  // Rounds up, so 0:00 appears only when no time is left: 59.2 gives "1:00".
  const long long s = seconds <= 0 ? 0 : static_cast<long long>(std::ceil(seconds));
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

std::string RateText(double bytesPerSecond) {
  char text[32];
  if (bytesPerSecond < 1024) {
    std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
  } else if (bytesPerSecond < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.0f KiB/s", bytesPerSecond / 1024);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB/s", bytesPerSecond / (1024 * 1024));
  }
  return text;
}
