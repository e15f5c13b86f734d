/*
 * Counts suspend holds and notes which thread last took and last released one. Acquire hands out a
 * Hold whose destructor reports back under the inhibitor's mutex, so the inhibitor must outlive
 * its holds. ScopedSleepInhibitor sets the active inhibitor and on leaving sets null, not the one
 * active before.
 */
#pragma once

// A suspend inhibitor that records what the program asks of it, and on which
// thread, installed as the active one for a test's scope.

#include <memory>
#include <mutex>
#include <thread>

#include "platform/SleepInhibitor.h"

class RecordingSleepInhibitor final : public SleepInhibitor {
 public:
  class Hold final : public SleepInhibition {
   public:
    explicit Hold(RecordingSleepInhibitor& owner) : owner_(owner) {}
    ~Hold() override {
      std::lock_guard lock(owner_.mutex_);
      --owner_.held_;
      owner_.releasedOn_ = std::this_thread::get_id();
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    RecordingSleepInhibitor& owner_;
  };

  std::unique_ptr<SleepInhibition> Acquire() override {
    std::lock_guard lock(mutex_);
    ++acquired_;
    ++held_;
    acquiredOn_ = std::this_thread::get_id();
    return std::make_unique<Hold>(*this);
  }
  int Acquired() {
    std::lock_guard lock(mutex_);
    return acquired_;
  }
  int Held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  bool ReleasedOnTheAcquiringThread() {
    std::lock_guard lock(mutex_);
    // Compares the latest acquire with the latest release, not each hold with its own. Before any
    // release releasedOn_ is a default id, which matches no running thread, so the answer is
    // false.
    return acquired_ > 0 && acquiredOn_ == releasedOn_;
  }

 private:
  std::mutex mutex_;
  int acquired_ = 0;
  int held_ = 0;
  std::thread::id acquiredOn_;
  std::thread::id releasedOn_;
};

class ScopedSleepInhibitor {
 public:
  explicit ScopedSleepInhibitor(SleepInhibitor& inhibitor) { SetActiveSleepInhibitor(&inhibitor); }
  ~ScopedSleepInhibitor() { SetActiveSleepInhibitor(nullptr); }
  ScopedSleepInhibitor(const ScopedSleepInhibitor&) = delete;
  ScopedSleepInhibitor& operator=(const ScopedSleepInhibitor&) = delete;
};
