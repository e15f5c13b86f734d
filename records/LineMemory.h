#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bootloader/DeviceDetails.h"
#include "records/LineDatabase.h"

// What the line's database remembers of a unit, asked before its job: the
// highest package release it passed with (the rollback floor) and whether it
// passed with a file already (station --skip-done). One connection, opened at
// the first question and again after it broke; any thread. A database that
// cannot be asked answers "nothing recorded" and is said once (say).
class LineMemory {
 public:
  LineMemory(std::string connection, std::string label,
             std::function<void(const std::string&)> say);

  // By the unit's serial (escaped, as the records keep it); nothing for a
  // unit without one.
  std::optional<std::uint64_t> HighestSequence(const DeviceDetails& unit,
                                               const std::string& command);
  bool PassedWith(const DeviceDetails& unit, const std::string& command, const std::string& sha256);

 private:
  LineDatabase* DatabaseLocked();
  void FailedLocked(const SqlResult& result);

  std::string connection_;
  std::string label_;
  std::function<void(const std::string&)> say_;
  std::mutex mutex_;
  std::unique_ptr<LineDatabase> database_;  // guarded by mutex_
  bool said_ = false;                       // guarded by mutex_
};
