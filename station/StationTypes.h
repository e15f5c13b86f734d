#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bootloader/DeviceDetails.h"
#include "jobs/JobResult.h"
#include "jobs/JobTable.h"
#include "jobs/UpdateImage.h"
#include "jobs/UpdatePolicy.h"

struct StationOptions {
  // What a station does to each unit: an update's row of the job table, or
  // Detect's for only reading and recording each unit's identity.
  const JobEntry* job = &JobOf(JobKind::kDetect);
  std::string image;  // update jobs: the chosen image (see StationImage.h)
  // update jobs: that image loaded and checked once; every unit's job writes
  // these same bytes, one copy for all (a package is checked against each
  // unit's identity)
  std::shared_ptr<const ImageChoice> chosen;
  std::shared_ptr<const UpdatePolicy> policy;
  bool newOnly = false;        // leave the devices attached at the start alone
  bool once = false;           // end when the devices attached at the start are done
  bool repeat = false;         // flash a unit again that passed in this run
  bool uniqueSerials = false;  // refuse a unit whose serial is empty or seen at another slot
  std::uint32_t count = 0;     // end after this many units have had their job; 0: no limit
  // --skip-done: why the line's records say this unit needs no job (it passed
  // with this image at a station of the line), or nullopt to run it. Asked on
  // the unit's thread, before its job.
  std::function<std::optional<std::string>(const DeviceDetails&)> doneAtLine = nullptr;
};

// One unit: the device at a slot (its port path) and its identity.
struct UnitInfo {
  std::string slot;
  std::string serial;          // as the log shows it (escaped); empty when it has none
  bool serialUnique = true;    // false: told apart by its slot
  std::string sameSerialSlot;  // another slot that showed the same serial, when there was one
  std::optional<DeviceDetails> identity;  // the identity record read before its job, when read
};

enum class UnitEnd {
  kPassed,       // the job succeeded
  kFailed,       // the job, or the identity read before it, failed
  kAborted,      // stopped at a safe point by the station's end
  kAlreadyDone,  // passed earlier in this run, and its identity shows the package's version
  kSkipped,      // a raw image: its serial (or slot) passed earlier in this run; not flashed
  kRefused,      // --unique-serials: its serial does not tell it apart
  kNotFlashed,   // given no job: --count was reached, the station was ending
};

const char* UnitEndName(UnitEnd end);

// True when the unit's job ran and did not succeed, or the station refused it
// or could not read its identity: the units the summary names as unsuccessful.
bool UnitUnsuccessful(UnitEnd end);

struct UnitReport {
  UnitInfo unit;
  UnitEnd end = UnitEnd::kFailed;
  JobResult result;
  std::string lastLine;  // the unit's last log line (or the station's reason)
};

struct StationSummary {
  int passed = 0;
  int failed = 0;
  int aborted = 0;
  int alreadyDone = 0;
  int skipped = 0;
  int refused = 0;
  std::uint64_t elapsedMs = 0;
  std::vector<UnitReport> unsuccessful;  // failed, aborted and refused units, in order
  // Units and arrivals given no job (--count reached, an arrival under --once,
  // the station ending), in order; an arrival that was never identified has no serial.
  std::vector<UnitReport> notFlashed;
};

// 0 when every unit passed, was already done or skipped, or had no job (or there
// was none to flash), 1 when any failed, was aborted or was refused; 2 when
// some unit's record could not be written whole (recordsWhole false), as for
// the single-device command.
int StationExitStatus(const StationSummary& summary, bool recordsWhole = true);
