#include "jobs/JobTable.h"

#include <array>

#include "jobs/CommandMailbox.h"
#include "jobs/Jobs.h"

namespace {

constexpr std::array<JobEntry, 4> kJobs = {{
    {.kind = JobKind::kDetect,
     .command = "detect",
     .summary = "find the bootloader device and show its details",
     .buttonName = "BitBtn1",
     .code = cmdDetect,
     .button = JobButton::BitBtn1,
     .processor = std::nullopt,
     .run = RunDetectJobWith},
    {.kind = JobKind::kUpdateDsp,
     .command = "update-dsp",
     .summary =
         "write FILE (a firmware package *.vfw, or a raw image) into the DSP processor's flash",
     .buttonName = "BitBtn3",
     .code = cmdUpdateDsp,
     .button = JobButton::BitBtn3,
     .processor = Processor::kDsp,
     .run = RunUpdateDspJobWith},
    {.kind = JobKind::kUpdateUi,
     .command = "update-ui",
     .summary =
         "write FILE (a firmware package *.vfw, or a raw image) into the UI processor's flash",
     .buttonName = "BitBtn5",
     .code = cmdUpdateUi,
     .button = JobButton::BitBtn5,
     .processor = Processor::kUi,
     .run = RunUpdateUiJobWith},
    {.kind = JobKind::kRestart,
     .command = "restart",
     .summary = "connect, then restart into normal mode (leaves the bootloader, no update)",
     .buttonName = nullptr,
     .code = cmdIdle,
     .button = JobButton::BitBtn1,
     .processor = std::nullopt,
     .run = RunRestartJobWith},
}};

template <class Match>
const JobEntry* Find(Match match) {
  for (const JobEntry& entry : kJobs) {
    if (match(entry)) return &entry;
  }
  return nullptr;
}

}  // namespace

std::span<const JobEntry> AllJobs() {
  return kJobs;
}

const JobEntry& JobOf(JobKind kind) {
  const JobEntry* entry = Find([kind](const JobEntry& e) { return e.kind == kind; });
  return entry != nullptr ? *entry : kJobs.front();
}

const JobEntry* JobOfCode(std::uint8_t code) {
  if (code == cmdIdle) return nullptr;
  return Find([code](const JobEntry& e) { return e.code == code; });
}

const JobEntry* JobOfCommand(std::string_view command) {
  return Find([command](const JobEntry& e) { return command == e.command; });
}

const JobEntry* JobOfButton(std::string_view buttonName) {
  return Find([buttonName](const JobEntry& e) {
    return e.buttonName != nullptr && buttonName == e.buttonName;
  });
}

const JobEntry& UpdateJobOf(Processor processor) {
  return JobOf(processor == Processor::kUi ? JobKind::kUpdateUi : JobKind::kUpdateDsp);
}
