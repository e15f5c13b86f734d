#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "jobs/JobResult.h"
#include "jobs/JobTable.h"
#include "platform/DevicePlatform.h"
#include "station/StationTypes.h"

// What a person needs to act on after a job that did not succeed, beyond the
// log: why the image was refused, what to check when no device answered, and
// the state an update left the processor in. Each line starts with kHintPrefix
// and ends in "\n"; nothing after a success. The log lines themselves stay the
// product's.
inline constexpr char kHintPrefix[] = "vela-manager-cli: ";

struct HintFacts {
  JobKind job = JobKind::kDetect;  // by its row of the job table
  std::string file;                // the image file as given
  // The processor's flash size from its base address, where the device is known
  // (the simulated one); unknown for real hardware.
  std::optional<std::uint32_t> flashSize;
  bool simulated = false;  // --simulate: there is no cable or udev rule to check
  // --serial or --device named no attached device, though these many bootloader
  // devices are attached (their serials and paths were said with the miss).
  std::size_t attachedAfterMiss = 0;
};

std::string JobHints(const JobResult& result, const HintFacts& facts);

// JobHints' lines without their prefix and line end.
std::vector<std::string> HintLines(const std::string& text);

// The hints for one unit of a station that did not pass (facts as for its
// job), without prefix: those the single-device command gives for the same
// failure of the job, or why the station did not flash it. None for a unit
// that passed, was already done, skipped or given no job.
std::vector<std::string> UnitHints(const UnitReport& report, const HintFacts& facts);

// The line to follow "no bootloader device found" when nothing is listed: what
// detect says to check, as one hint line; empty for the simulated device.
std::string NoDeviceHint(bool simulated);
