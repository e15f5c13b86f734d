#pragma once

#include <memory>

// Keeps the system from suspending while a firmware update writes the device: a
// suspend in the middle leaves a processor with a partly written application.

// Held while alive; destroying it lets the system suspend again. Destroy it on
// the thread that acquired it (Windows keeps the request per thread).
class SleepInhibition {
 public:
  virtual ~SleepInhibition() = default;
};

class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  // Asks the system not to suspend until the result is destroyed. Never fails
  // and never reports: where the system offers no way to ask (no logind, no
  // system bus), the result holds nothing.
  virtual std::unique_ptr<SleepInhibition> Acquire() = 0;
};

// The platform's own: a logind "sleep" inhibitor lock on Linux (when built with
// libsystemd), SetThreadExecutionState on Windows, nothing elsewhere.
SleepInhibitor& SystemSleepInhibitor();

// The one the update jobs' runner uses; the system's unless a test installed another.
SleepInhibitor& ActiveSleepInhibitor();

// Installs an inhibitor (nullptr restores the system's). Call before threads start.
void SetActiveSleepInhibitor(SleepInhibitor* inhibitor);
