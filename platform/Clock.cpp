#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class RealClock final : public Clock {
 public:
  void SleepMs(std::uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  std::uint64_t NowMs() override {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
  std::int64_t CalendarSeconds() override {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::int64_t CalendarMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

std::atomic<Clock*> g_activeClock{nullptr};
thread_local Clock* t_clock = nullptr;

}  // namespace

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

Clock& ActiveClock() {
  if (t_clock != nullptr) return *t_clock;
  Clock* c = g_activeClock.load(std::memory_order_acquire);
  return c != nullptr ? *c : SystemClock();
}

void SetActiveClock(Clock* clock) {
  g_activeClock.store(clock, std::memory_order_release);
}

ImmediateClock::ImmediateClock()
    : now_(SystemClock().NowMs()),
      startMs_(now_.load()),
      calendarStartMs_(SystemClock().CalendarMs()) {}

void ImmediateClock::SleepMs(std::uint32_t ms) {
  now_ += ms;
}

std::uint64_t ImmediateClock::NowMs() {
  return now_.load();
}

std::int64_t ImmediateClock::CalendarSeconds() {
  return CalendarMs() / 1000;
}

std::int64_t ImmediateClock::CalendarMs() {
  return calendarStartMs_ + static_cast<std::int64_t>(now_.load() - startMs_);
}

// Keeping the previous pointer lets scopes nest, provided they end in reverse order on one thread.
ScopedThreadClock::ScopedThreadClock(Clock& clock) : previous_(t_clock) {
  t_clock = &clock;
}

ScopedThreadClock::~ScopedThreadClock() {
  t_clock = previous_;
}
