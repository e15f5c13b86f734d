#pragma once

#include <string>

#include "jobs/JobWindow.h"

// A window that passes every call on to another; a wrapper overrides only
// the calls it adds to (a copy of the log, a watch on the first line).
class ForwardingWindow : public JobWindow {
 public:
  explicit ForwardingWindow(JobWindow& inner) : inner_(inner) {}

  void AppendLog(const std::string& text) override { inner_.AppendLog(text); }
  void SetProgressRange(int max) override { inner_.SetProgressRange(max); }
  void SetProgressPosition(int pos) override { inner_.SetProgressPosition(pos); }
  void SetButtonEnabled(JobButton button, bool enabled) override {
    inner_.SetButtonEnabled(button, enabled);
  }
  void Step(const StepEvent& event) override { inner_.Step(event); }

 protected:
  JobWindow& Inner() { return inner_; }

 private:
  JobWindow& inner_;
};
