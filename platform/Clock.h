#pragma once

#include <cstdint>

// Every sleep and every time limit of the product goes through one clock, so that
// tests can run the product's delays on virtual time; each delay is stated once,
// beside the code that waits it.
class Clock {
 public:
  virtual ~Clock() = default;

  // Blocks the calling thread for ms milliseconds of this clock's time.
  virtual void SleepMs(std::uint32_t ms) = 0;

  // Monotonic milliseconds since an arbitrary origin of this clock.
  virtual std::uint64_t NowMs() = 0;

  // Calendar time in whole seconds since the Unix epoch (the connection seed).
  virtual std::int64_t CalendarSeconds() = 0;
};

// The real clock: std::chrono steady and system clocks, std::this_thread::sleep_for.
Clock& SystemClock();

// The clock the product uses; the system clock unless a test installed another.
Clock& ActiveClock();

// Installs a clock (nullptr restores the system clock). Call before threads start.
void SetActiveClock(Clock* clock);
