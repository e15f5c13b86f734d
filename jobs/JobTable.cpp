/*
 * Ties each job's kind, command name, mailbox code, button and run function together in one
 * constant table. Lookups scan it from the front and hand out references or pointers into it,
 * which stay valid for the whole run.
 */
#include "jobs/JobTable.h"

#include <array>

#include "jobs/CommandMailbox.h"
#include "jobs/Jobs.h"

namespace {

constexpr std::array<JobEntry, 4> kJobs = {{
    {.kind = JobKind::kDetect,
     .command = "detect",
     .code = cmdDetect,
     .button = JobButton::BitBtn1,
     .processor = std::nullopt,
     .run = RunDetectJob},
    {.kind = JobKind::kUpdateDsp,
     .command = "update-dsp",
     .code = cmdUpdateDsp,
     .button = JobButton::BitBtn3,
     .processor = Processor::kDsp,
     .run = RunUpdateDspJob},
    {.kind = JobKind::kUpdateUi,
     .command = "update-ui",
     .code = cmdUpdateUi,
     .button = JobButton::BitBtn5,
     .processor = Processor::kUi,
     .run = RunUpdateUiJob},
    {.kind = JobKind::kRestart,
     .command = "restart",
     .code = cmdIdle,
     .button = JobButton::BitBtn1,
     .processor = std::nullopt,
     .run = RunRestartJob},
}};

}  // namespace

const JobEntry& JobOf(JobKind kind) {
  for (const JobEntry& entry : kJobs) {
    if (entry.kind == kind) return entry;
  }
  // Reached only by a kind without an entry, which gets the first one, Detect.
  return kJobs.front();
}

const JobEntry* JobOfCode(std::uint8_t code) {
  // The restart entry carries cmdIdle, so without this test an idle mailbox would find the restart
  // job.
  if (code == cmdIdle) return nullptr;
  for (const JobEntry& entry : kJobs) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}
