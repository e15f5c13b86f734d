/*
 * Forwards to std::mutex, so the owning thread must not lock again.
 */
#include "jobs/Mutex.h"

void Mutex::Lock() {
  mutex_.lock();
}

void Mutex::Unlock() {
  mutex_.unlock();
}
