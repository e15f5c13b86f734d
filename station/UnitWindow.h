#pragma once

#include <mutex>
#include <string>

#include "jobs/ForwardingWindow.h"

// The window one unit's job reports to: every call goes on to the view's
// window; the last whole log line is kept for the summary.
class UnitWindow final : public ForwardingWindow {
 public:
  explicit UnitWindow(JobWindow& inner) : ForwardingWindow(inner) {}

  void AppendLog(const std::string& text) override;

  // The last line the job ended, without its "\r\n"; the open line when none has.
  std::string LastLine() const;

 private:
  mutable std::mutex mutex_;
  std::string open_;  // guarded by mutex_
  std::string last_;  // guarded by mutex_
};
