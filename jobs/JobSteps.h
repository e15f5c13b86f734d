#pragma once

#include <string>

// The steps of the jobs: where a job stopped, failed or saw the abort, and
// what each step line of the log reports as it begins and ends.
enum class JobStep {
  kNone,  // the job ran to its end
  // Update jobs
  kFileSelection,
  kLoadImage,
  kConnect,
  kEraseRequest,
  kEraseWait,
  kWriteBlocks,
  kRestart,
  // Update jobs with a package, before the device is changed
  kCheckPackage,
  kCheckVersion,
  // Detect job
  kFindDevice,
  kReadDetails,  // and update jobs with a package
  kCheckDevice,  // and update jobs with a package
};

// One step as a job reports it, beside the log text of its line: the step
// begins with its name ("Send erase command...") and ends with the outcome
// that completes the line ("Done.", "Error!", "User abort."). A reader of the
// events knows the steps without reading them back from the text.
struct StepEvent {
  enum class Phase { kBegun, kEnded };
  JobStep step = JobStep::kNone;
  Phase phase = Phase::kBegun;
  std::string name;     // the step's log text, "..." included
  std::string outcome;  // kEnded: the outcome without its line end
  // kEnded: the step did what it was for ("Done."); false for every failure,
  // abort and allowed exception ("Older, allowed.").
  bool ok = false;
};
