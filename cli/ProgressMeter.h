#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "jobs/JobSteps.h"

// What a progress range counts, told by the step that set it.
enum class ProgressPhase {
  kOther,
  kErase,  // "Waiting erase completion...": erase status polls
  kWrite,  // "Write firmware...": blocks of FlashBlockSize bytes
};

// The phase of the step whose range is set.
ProgressPhase PhaseOf(JobStep step);
// "erase", "write", or "other".
const char* PhaseName(ProgressPhase phase);

struct ProgressReading {
  int done = 0;
  int total = 0;
  int percent = 0;                          // whole percent of total
  std::optional<std::uint64_t> bytes;       // write phase
  std::optional<std::uint64_t> totalBytes;  // write phase
  std::optional<double> bytesPerSecond;     // write phase, once time has passed
  std::optional<double> secondsLeft;        // once time has passed and something was done
};

// Turns a job's progress positions into rate and time left, measured from the
// moment the range was set.
class ProgressMeter {
 public:
  void Start(ProgressPhase phase, int total, std::uint64_t nowMs);
  ProgressReading Read(int done, std::uint64_t nowMs) const;
  ProgressPhase Phase() const { return phase_; }

 private:
  ProgressPhase phase_ = ProgressPhase::kOther;
  int total_ = 0;
  std::uint64_t startMs_ = 0;
};

// "0:07", "12:30", "1:02:03".
std::string ClockText(double seconds);
// "850 B/s", "410 KiB/s", "1.2 MiB/s".
std::string RateText(double bytesPerSecond);
