#pragma once

#include <string>

#include "jobs/JobSteps.h"

// The job buttons that the worker disables while their job runs.
enum class JobButton { BitBtn1, BitBtn3, BitBtn5 };

// The window as the worker and the jobs see it: only what goes up to the person
// (log text, progress, the job buttons' enable state). What a job needs comes
// down with its request (jobs/JobRequest.h). The windows realise it (each
// call from the worker is carried out on the UI thread, in call order, while the
// worker waits), the command-line front end realises it for a terminal, and tests
// realise it with a recorder. Jobs never see a toolkit.
class JobWindow {
 public:
  virtual ~JobWindow() = default;
  // Appends text to the log; a text that ends a line carries its own "\r\n".
  virtual void AppendLog(const std::string& text) = 0;
  // Max := max, Min := 0, Step := 1, Position := 0, in this order.
  virtual void SetProgressRange(int max) = 0;
  virtual void SetProgressPosition(int pos) = 0;
  virtual void SetButtonEnabled(JobButton button, bool enabled) = 0;
  // A step began or ended (jobs/JobSteps.h), beside its log text; the windows
  // a person reads show only the text.
  virtual void Step(const StepEvent& event) { (void)event; }
};

// How a job ended, for front ends that need to know (the window ignores it).
enum class JobOutcome {
  kNone,       // no job has ended yet
  kSucceeded,  // the job's success line was logged
  kFailed,     // a failure line was logged
  kAborted,    // "User abort." was logged
};
