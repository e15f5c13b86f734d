/*
 * Keeps the window calls a job makes in one ordered list, which tests read back as texts, lines or
 * progress entries. The log, progress and button methods all go through Record, which stores the
 * call and then runs the onCall hook; step events have their own list and do not reach the hook.
 * One mutex guards both lists and the selected file, and readers return copies.
 */
#include "tests/support/RecordingWindow.h"

#include <optional>

void RecordingWindow::Record(const Call& call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }
  // Runs after the lock is released, so the hook may call Calls() or Log() here without taking a
  // mutex its thread already holds.
  if (onCall) onCall(call);
}

void RecordingWindow::AppendLog(const std::string& text) {
  // BitBtn1 only fills the button field; kind tells which fields carry meaning.
  Record({Call::kAppendLog, text, 0, JobButton::BitBtn1});
}

void RecordingWindow::SetProgressRange(int max) {
  Record({Call::kSetProgressRange, {}, max, JobButton::BitBtn1});
}

void RecordingWindow::SetProgressPosition(int pos) {
  Record({Call::kSetProgressPosition, {}, pos, JobButton::BitBtn1});
}

void RecordingWindow::SetButtonEnabled(JobButton button, bool enabled) {
  Record({Call::kSetButtonEnabled, {}, enabled ? 1 : 0, button});
}

void RecordingWindow::Step(const StepEvent& event) {
  std::lock_guard lock(mutex_);
  steps_.push_back(event);
}

std::vector<StepEvent> RecordingWindow::Steps() const {
  std::lock_guard lock(mutex_);
  return steps_;
}

std::string RecordingWindow::SelectedFileName() const {
  std::lock_guard lock(mutex_);
  return selected_;
}

void RecordingWindow::SetSelectedFile(std::string path) {
  std::lock_guard lock(mutex_);
  selected_ = std::move(path);
}

std::vector<RecordingWindow::Call> RecordingWindow::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<RecordingWindow::Call> RecordingWindow::ButtonCalls() const {
  std::lock_guard lock(mutex_);
  std::vector<Call> out;
  for (const Call& c : calls_) {
    if (c.kind == Call::kSetButtonEnabled) out.push_back(c);
  }
  return out;
}

std::vector<std::string> RecordingWindow::LogTexts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Call& c : calls_) {
    if (c.kind == Call::kAppendLog) out.push_back(c.text);
  }
  return out;
}

std::string RecordingWindow::Log() const {
  // Takes no lock itself, because LogTexts does.
  std::string all;
  for (const std::string& t : LogTexts()) all += t;
  return all;
}

std::vector<std::string> RecordingWindow::LogLines() const {
  const std::string all = Log();
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits the joined text, since one line may come from several appends. "A\r\n\r\nB" gives "A",
  // "" and "B": empty lines are kept, and an unfinished last line is added after the loop.
  for (std::size_t at = all.find("\r\n"); at != std::string::npos; at = all.find("\r\n", start)) {
    lines.push_back(all.substr(start, at - start));
    start = at + 2;
  }
  if (start < all.size()) lines.push_back(all.substr(start));
  return lines;
}

namespace {

std::optional<std::string> ProgressText(const RecordingWindow::Call& c) {
  if (c.kind == RecordingWindow::Call::kSetProgressRange) return "range " + std::to_string(c.value);
  if (c.kind == RecordingWindow::Call::kSetProgressPosition)
    return "pos " + std::to_string(c.value);
  return std::nullopt;
}

}  // namespace

std::vector<std::string> RecordingWindow::ProgressCalls() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Call& c : calls_) {
    if (std::optional<std::string> text = ProgressText(c)) out.push_back(std::move(*text));
  }
  return out;
}

std::vector<std::string> RecordingWindow::LogAndProgress() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Call& c : calls_) {
    if (c.kind == Call::kAppendLog) out.push_back(c.text);
    if (std::optional<std::string> text = ProgressText(c)) out.push_back(std::move(*text));
  }
  return out;
}
