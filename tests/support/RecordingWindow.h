#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "jobs/JobRequest.h"
#include "jobs/JobWindow.h"

// A window that keeps every call in order, so tests compare the exact log texts
// and progress calls. Thread-safe (the worker calls it). onCall lets a test act
// at a chosen call: press "Abort" at an exact point of a job (a window call
// happens between transfers, exactly where the user's press would be seen), or
// throw as a window that has gone away would.
class RecordingWindow final : public JobWindow {
 public:
  struct Call {
    enum Kind { kAppendLog, kSetProgressRange, kSetProgressPosition, kSetButtonEnabled };
    Kind kind;
    std::string text;  // AppendLog
    int value = 0;     // range max, position, or button enabled (0/1)
    JobButton button = JobButton::BitBtn1;
    bool operator==(const Call&) const = default;
  };

  explicit RecordingWindow(std::string selectedFile = {}) : selected_(std::move(selectedFile)) {}

  // Called after each call has been recorded, on the caller's thread and
  // without the window's lock held. Set it before the job runs.
  std::function<void(const Call&)> onCall;

  void AppendLog(const std::string& text) override;
  void SetProgressRange(int max) override;
  void SetProgressPosition(int pos) override;
  void SetButtonEnabled(JobButton button, bool enabled) override;
  // The typed steps are kept apart from the calls above, whose sequence the
  // tests compare as a person sees it.
  void Step(const StepEvent& event) override;
  std::vector<StepEvent> Steps() const;
  // The file the test chose, and the request a window posts with it.
  std::string SelectedFileName() const;
  JobRequest Request() const {
    return {.fileName = SelectedFileName(),
            .policy = nullptr,
            .chosen = {},
            .devicePath = {},
            .identity = {}};
  }

  void SetSelectedFile(std::string path);
  std::vector<Call> Calls() const;
  // The SetButtonEnabled calls only, in order.
  std::vector<Call> ButtonCalls() const;
  // Every AppendLog text, in order.
  std::vector<std::string> LogTexts() const;
  // The log as the memo would show it: all texts joined.
  std::string Log() const;
  // The log split into lines at "\r\n" (a trailing open line included).
  std::vector<std::string> LogLines() const;
  // Progress calls only, as "range N" / "pos N", in order.
  std::vector<std::string> ProgressCalls() const;
  // Log texts and progress calls as one sequence, in call order: each log text as
  // it was appended, each progress call as ProgressCalls shows it. Moving a
  // progress call to the other side of a log text changes it.
  std::vector<std::string> LogAndProgress() const;

 private:
  // Records the call, then lets onCall see it.
  void Record(const Call& call);

  mutable std::mutex mutex_;
  std::string selected_;
  std::vector<Call> calls_;
  std::vector<StepEvent> steps_;
};
