#pragma once

#include <mutex>

// A plain lock with Lock/Unlock. Portable code needs no Windows critical section:
// std::mutex gives the same mutual exclusion on every platform we build for.
class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock();
  void Unlock();

 private:
  std::mutex mutex_;
};

// Holds a Mutex for one scope, so no path can leave it locked.
class MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};
