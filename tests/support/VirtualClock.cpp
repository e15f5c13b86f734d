#include "tests/support/VirtualClock.h"

#include <chrono>
#include <thread>

void VirtualClock::SleepMs(std::uint32_t ms) {
  now_ += ms;
  slept_ += ms;
  if (std::this_thread::get_id() == watched_) watchedSlept_ += ms;
  if (ms != 0 && ms == countedLength_.load()) ++counted_;
  if (realPauseUs_ == kNoPause) {
    // no pause at all
  } else if (realPauseUs_ > 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(realPauseUs_));
  } else {
    std::this_thread::yield();
  }
  if (onSleep) onSleep(now_.load());
}
