#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "bootloader/Requests.h"
#include "jobs/JobContext.h"
#include "jobs/JobRequest.h"
#include "jobs/JobResult.h"
#include "jobs/JobWindow.h"

// The jobs, one row each: everything a front end needs to offer one. The
// command line's commands, the station's job choice, the window's buttons, the
// mailbox codes and the run record's command all come from here, so a new job
// is one row (and the file that runs it).
enum class JobKind { kDetect, kUpdateDsp, kUpdateUi, kRestart };

struct JobEntry {
  JobKind kind;
  const char* command;  // as the command line, the station and the run record name it
  const char* summary;  // the command's one-line description in the usage text
  // The window button that posts it, by its component name; null for a job no
  // window offers.
  const char* buttonName;
  // Its mailbox code; cmdIdle for a job no window posts.
  std::uint8_t code;
  JobButton button;                    // disabled while the window's job runs
  std::optional<Processor> processor;  // the updates: whose flash the job writes
  JobResult (*run)(JobContext& job, const JobRequest& request);

  // The job writes an image: the request names a file, loaded and checked
  // before the job runs.
  bool NeedsImage() const { return processor.has_value(); }
};

// Every row, in the order the usage text lists them.
std::span<const JobEntry> AllJobs();
const JobEntry& JobOf(JobKind kind);
// The row a mailbox code names; null for cmdIdle, cmdStop and any other code.
const JobEntry* JobOfCode(std::uint8_t code);
// The row of a command name ("update-dsp"); null for any other name.
const JobEntry* JobOfCommand(std::string_view command);
// The row a window button posts ("BitBtn3"); null for a button that posts no job.
const JobEntry* JobOfButton(std::string_view buttonName);
// The update of a processor.
const JobEntry& UpdateJobOf(Processor processor);
