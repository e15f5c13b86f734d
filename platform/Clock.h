#pragma once

#include <atomic>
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

  // Calendar time in milliseconds since the Unix epoch (the times of records).
  // A clock that knows only whole seconds gives the second's start.
  virtual std::int64_t CalendarMs() { return CalendarSeconds() * 1000; }
};

// The real clock: std::chrono steady and system clocks, std::this_thread::sleep_for.
Clock& SystemClock();

// The clock the product uses: the calling thread's own (ScopedThreadClock), else
// the system clock unless a test installed another.
Clock& ActiveClock();

// Installs a clock (nullptr restores the system clock). Call before threads start.
void SetActiveClock(Clock* clock);

// A clock on which a sleep does not wait: it moves this clock's time on at once
// (calendar time follows from the system's at its creation). A replay without
// its recorded delays runs its jobs on one: the device's answers come from a
// file, and the job's own waits (the second before the first erase poll) would
// only make the replay slow. Thread-safe.
class ImmediateClock final : public Clock {
 public:
  ImmediateClock();
  void SleepMs(std::uint32_t ms) override;
  std::uint64_t NowMs() override;
  std::int64_t CalendarSeconds() override;
  std::int64_t CalendarMs() override;

 private:
  std::atomic<std::uint64_t> now_;
  std::uint64_t startMs_;
  std::int64_t calendarStartMs_;
};

// Makes clock the active one on the calling thread only, for a scope (a job's
// thread, while the window's own waits keep the active clock).
class ScopedThreadClock {
 public:
  explicit ScopedThreadClock(Clock& clock);
  ~ScopedThreadClock();
  ScopedThreadClock(const ScopedThreadClock&) = delete;
  ScopedThreadClock& operator=(const ScopedThreadClock&) = delete;

 private:
  Clock* previous_;
};
