#pragma once

#include <cstdint>
#include <optional>

#include "bootloader/Bootloader.h"
#include "jobs/JobRequest.h"
#include "jobs/JobResult.h"
#include "jobs/JobWindow.h"

// The jobs every front end starts: the windows by the mailbox code their
// button posts, the command line and the run log by the command's name.
enum class JobKind { kDetect, kUpdateDsp, kUpdateUi, kRestart };

struct JobEntry {
  JobKind kind;
  const char* command;  // as the command line and the run log name it
  // The mailbox code of the window's button; cmdIdle for a job no window posts.
  std::uint8_t code;
  JobButton button;                    // disabled while the window's job runs
  std::optional<Processor> processor;  // the updates: whose image the job writes
  JobResult (*run)(JobWindow& form, const JobRequest& request);
};

const JobEntry& JobOf(JobKind kind);
// The entry a mailbox code names; null for cmdIdle, cmdStop and any other code.
const JobEntry* JobOfCode(std::uint8_t code);
