#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bootloader/DeviceDetails.h"
#include "jobs/JobResult.h"
#include "jobs/UpdateImage.h"
#include "jobs/UpdatePolicy.h"

// What a station does to each unit.
enum class StationJob { kDetectOnly, kUpdateDsp, kUpdateUi };

struct StationOptions {
  StationJob job = StationJob::kDetectOnly;
  std::string image;  // update jobs: the chosen image (see StationImage.h)
  // update jobs: that image loaded and checked once; every unit's job writes a
  // copy of these bytes (a package is checked against each unit's identity)
  std::shared_ptr<const ImageChoice> chosen;
  UpdatePolicy policy;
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
  kAlreadyDone,  // passed earlier in this run; not flashed again
  kRefused,      // --unique-serials: its serial does not tell it apart
};

const char* UnitEndName(UnitEnd end);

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
  int refused = 0;
  std::uint64_t elapsedMs = 0;
  std::vector<UnitReport> unsuccessful;  // failed, aborted and refused units, in order
};

// 0 when every unit passed (or there was none to flash), 1 when any failed, was
// aborted or was refused.
int StationExitStatus(const StationSummary& summary);
