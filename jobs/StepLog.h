#pragma once

#include <string>

#include "jobs/JobSteps.h"
#include "jobs/JobWindow.h"

// How a job writes a step line: the name as the line's first piece, the
// outcome completing it, each with its typed event. The event that ends a step
// comes before the outcome's text, so a window that turns lines into events
// knows the line it is about to complete.
class StepLog {
 public:
  explicit StepLog(JobWindow& window) : window_(window) {}

  void Begin(JobStep step, const std::string& name);
  // outcomeLine: the text that ends the line, "\r\n" included.
  void End(const std::string& outcomeLine);
  // The step that has begun and not ended; kNone when none.
  JobStep Open() const { return open_; }

 private:
  JobWindow& window_;
  JobStep open_ = JobStep::kNone;
  std::string name_;
};
