/*
 * Cuts the log text passing through into lines, keeping the last non-empty one and the unfinished
 * rest under one mutex for LastLine.
 */
#include "station/UnitWindow.h"

void UnitWindow::AppendLog(const std::string& text) {
  {
    std::lock_guard lock(mutex_);
    open_ += text;
    for (std::size_t end = open_.find("\r\n"); end != std::string::npos; end = open_.find("\r\n")) {
      if (end > 0) last_ = open_.substr(0, end);
      open_.erase(0, end + 2);
    }
  }
  // Runs with the lock released, so a slow inner window does not hold up LastLine.
  ForwardingWindow::AppendLog(text);
}

std::string UnitWindow::LastLine() const {
  std::lock_guard lock(mutex_);
  return open_.empty() ? last_ : open_;
}
