/*
 * Pairs each step's typed event with its log text, keeping the step and name from Begin so that
 * End can repeat them in its own event.
 */
#include "jobs/StepLog.h"

#include "jobs/LogTexts.h"

void StepLog::Begin(JobStep step, const std::string& name) {
  open_ = step;
  name_ = name;
  window_.Step(
      {.step = step, .phase = StepEvent::Phase::kBegun, .name = name, .outcome = {}, .ok = false});
  window_.AppendLog(name);
}

void StepLog::End(const std::string& outcomeLine) {
  std::string outcome = outcomeLine;
  // Only the event loses the line end; the log still gets it.
  if (outcome.ends_with("\r\n")) outcome.resize(outcome.size() - 2);
  window_.Step({.step = open_,
                .phase = StepEvent::Phase::kEnded,
                .name = name_,
                .outcome = outcome,
                .ok = outcomeLine == kLogDone});
  open_ = JobStep::kNone;
  window_.AppendLog(outcomeLine);
}
