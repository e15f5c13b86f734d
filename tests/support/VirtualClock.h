#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/Clock.h"

// A clock on which time passes only when someone sleeps: SleepMs advances it at
// once, so a 15-poll erase wait or a 10 s bulk limit runs in microseconds.
// Thread-safe. A real pause per sleep (realPauseUs) keeps a polling thread from
// spinning a core when a test runs the worker loop for a while; without one a
// sleep yields the processor, unless the pause is kNoPause (a fuzz run that
// sleeps millions of times in one thread).
class VirtualClock final : public Clock {
 public:
  static constexpr std::uint32_t kNoPause = 0xFFFFFFFFu;

  explicit VirtualClock(std::uint32_t realPauseUs = 0, std::int64_t calendarStart = 1'800'000'000)
      : realPauseUs_(realPauseUs), calendarStart_(calendarStart) {}

  // Called after each sleep with the time it reached, on the sleeper's thread:
  // what another thread would do while the sleeper waits (raise a flag at a
  // mark). Set it before anyone sleeps.
  std::function<void(std::uint64_t nowMs)> onSleep;

  void SleepMs(std::uint32_t ms) override;
  std::uint64_t NowMs() override { return now_.load(); }
  std::int64_t CalendarSeconds() override {
    return calendarStart_ + static_cast<std::int64_t>(now_.load() / 1000);
  }
  std::int64_t CalendarMs() override {
    return calendarStart_ * 1000 + static_cast<std::int64_t>(now_.load());
  }

  // Counts the sleeps of the calling thread apart as well (a window's UI thread,
  // apart from its worker's polls). Call it before that thread sleeps.
  void WatchThisThread() { watched_ = std::this_thread::get_id(); }
  std::uint64_t WatchedSleptMs() const { return watchedSlept_.load(); }

  // Counts the sleeps of exactly ms milliseconds, on any thread (the erase
  // polls' second among the worker's polls and the window's pauses).
  void CountSleepsOf(std::uint32_t ms) { countedLength_ = ms; }
  std::uint64_t CountedSleeps() const { return counted_.load(); }

  void Advance(std::uint64_t ms) { now_ += ms; }
  // Total of all sleeps so far, for tests that check a required delay was kept.
  std::uint64_t SleptMs() const { return slept_.load(); }

 private:
  std::atomic<std::uint64_t> now_{0};
  std::atomic<std::uint64_t> slept_{0};
  std::atomic<std::uint64_t> watchedSlept_{0};
  std::thread::id watched_;
  std::atomic<std::uint32_t> countedLength_{0};
  std::atomic<std::uint64_t> counted_{0};
  std::uint32_t realPauseUs_;
  std::int64_t calendarStart_;
};

// Installs a clock as the active one for a scope.
class ScopedActiveClock {
 public:
  explicit ScopedActiveClock(Clock& clock) { SetActiveClock(&clock); }
  ~ScopedActiveClock() { SetActiveClock(nullptr); }
  ScopedActiveClock(const ScopedActiveClock&) = delete;
  ScopedActiveClock& operator=(const ScopedActiveClock&) = delete;
};
