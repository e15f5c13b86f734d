#pragma once

// A recording window that can act at a chosen call, so a test can press
// "Abort" at an exact point of a job (a window call happens between transfers,
// exactly where the user's press would be seen).

#include <functional>
#include <string>

#include "tests/support/RecordingWindow.h"

class HookWindow final : public JobWindow {
 public:
  explicit HookWindow(std::string selectedFile = {}) : recorder_(std::move(selectedFile)) {}

  // Called after each call has been recorded.
  std::function<void(const RecordingWindow::Call&)> onCall;

  void AppendLog(const std::string& text) override {
    recorder_.AppendLog(text);
    Notify({RecordingWindow::Call::kAppendLog, text, 0, JobButton::BitBtn1});
  }
  void SetProgressRange(int max) override {
    recorder_.SetProgressRange(max);
    Notify({RecordingWindow::Call::kSetProgressRange, {}, max, JobButton::BitBtn1});
  }
  void SetProgressPosition(int pos) override {
    recorder_.SetProgressPosition(pos);
    Notify({RecordingWindow::Call::kSetProgressPosition, {}, pos, JobButton::BitBtn1});
  }
  void SetButtonEnabled(JobButton button, bool enabled) override {
    recorder_.SetButtonEnabled(button, enabled);
    Notify({RecordingWindow::Call::kSetButtonEnabled, {}, enabled ? 1 : 0, button});
  }
  // The file the test chose, for the job's request.
  std::string SelectedFileName() const { return recorder_.SelectedFileName(); }
  JobRequest Request() const { return recorder_.Request(); }

  RecordingWindow& Recorder() { return recorder_; }

 private:
  void Notify(const RecordingWindow::Call& call) {
    if (onCall) onCall(call);
  }
  RecordingWindow recorder_;
};
