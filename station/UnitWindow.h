#pragma once

#include <mutex>
#include <string>

#include "jobs/JobWindow.h"

// The window one unit's job reports to: every call goes on to the view's
// window; the file the job asks for is the station's image; the last whole
// log line is kept for the summary.
class UnitWindow final : public JobWindow {
 public:
  UnitWindow(JobWindow& inner, std::string image) : inner_(inner), image_(std::move(image)) {}

  void AppendLog(const std::string& text) override;
  void SetProgressRange(int max) override { inner_.SetProgressRange(max); }
  void SetProgressPosition(int pos) override { inner_.SetProgressPosition(pos); }
  void SetButtonEnabled(JobButton button, bool enabled) override {
    inner_.SetButtonEnabled(button, enabled);
  }
  std::string SelectedFileName() override { return image_; }

  // The last line the job ended, without its "\r\n"; the open line when none has.
  std::string LastLine() const;

 private:
  JobWindow& inner_;
  std::string image_;
  mutable std::mutex mutex_;
  std::string open_;  // guarded by mutex_
  std::string last_;  // guarded by mutex_
};
