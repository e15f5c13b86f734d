#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "jobs/FirmwareImage.h"
#include "jobs/JobSteps.h"
#include "jobs/JobWindow.h"
#include "jobs/UpdateImage.h"

// How a job ended and, where it did not succeed, what a front end needs to tell
// the user why. The log text is the same either way; the window ignores the rest.
struct JobResult {
  JobOutcome outcome = JobOutcome::kNone;
  JobStep stoppedAt = JobStep::kNone;
  ImageProblem imageProblem = ImageProblem::kNone;
  std::uint64_t imageSize = 0;      // the file's size, once it was taken
  std::uint64_t bytesRead = 0;      // kReadShort: what the read delivered
  std::uint64_t imageRoom = 0;      // kTooLarge: the most the address range takes
  std::uint32_t blockCount = 0;     // once loaded
  std::uint32_t blocksWritten = 0;  // blocks the device accepted
  std::uint32_t failedAddress = 0;  // kWriteBlocks failure: the failed block's address
  // kWriteBlocks failure: the block's data went over and its address request
  // failed (the device refused the address), rather than the bulk transfer.
  bool blockRefused = false;
  // kWriteBlocks failure: the device did not take the close-down's restart
  // either; it had left the bus (pulled out, power lost), and whatever the
  // block's transfers returned says nothing of a refusal.
  bool deviceLeft = false;
  std::uint32_t flashBase = 0;  // update jobs: the processor's base address
  // Update jobs: the chosen file and, for a package, what it is and why it was refused.
  UpdateRefusal refusal = UpdateRefusal::kNone;
  PackageProblem packageProblem = PackageProblem::kNone;
  std::string refusalDetail;
  std::string fileSha256;
  bool isPackage = false;
  std::string keyId;
  std::optional<PackageFacts> package;
  std::string installedBuild;  // kCheckDevice / kCheckVersion: the device's build or hardware

  JobResult() = default;
  // A bare outcome (tests' stand-in jobs, and the endings that need no more).
  JobResult(JobOutcome o) : outcome(o) {}  // NOLINT(google-explicit-constructor)

  friend bool operator==(const JobResult& r, JobOutcome o) { return r.outcome == o; }
};

// A failure at step, with nothing more to tell.
inline JobResult FailedAt(JobStep step) {
  JobResult result(JobOutcome::kFailed);
  result.stoppedAt = step;
  return result;
}

// The exit status of a run that ended so, as the command line gives it and
// every record states it: 0 or 1.
inline int ExitStatusOf(JobOutcome outcome) {
  return outcome == JobOutcome::kSucceeded ? 0 : 1;
}
