/*
 * Answers questions about a unit from the line's database over one shared connection. Each
 * question reads the unit's serial first, then holds mutex_ from opening the connection to the end
 * of the query. A failed open or query drops the connection, so the next question opens a new one.
 */
#include "records/LineMemory.h"

#include <utility>

#include "records/JournalRecord.h"

LineMemory::LineMemory(std::string connection, std::string label,
                       std::function<void(const std::string&)> say)
    : connection_(std::move(connection)), label_(std::move(label)), say_(std::move(say)) {}

LineDatabase* LineMemory::DatabaseLocked() {
  if (!database_) {
    SqlResult result;
    database_ = LineDatabase::Open(connection_, result);
    if (!database_) FailedLocked(result);
  }
  return database_.get();
}

// Destroys the database, so a pointer got from DatabaseLocked is dead after this call. said_ is
// not set back, so a later outage is silent too. say_ runs with mutex_ held and must not ask this
// object anything.
void LineMemory::FailedLocked(const SqlResult& result) {
  database_.reset();
  if (said_ || !say_) return;
  said_ = true;
  say_(label_ + result.message + "; units are not checked against the line's records meanwhile");
}

std::optional<std::uint64_t> LineMemory::HighestSequence(const DeviceDetails& unit,
                                                         const std::string& command) {
  const std::string serial = IdentityOf(unit).serial;
  if (serial.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  LineDatabase* database = DatabaseLocked();
  if (database == nullptr) return std::nullopt;
  std::optional<std::uint64_t> sequence;
  const SqlResult result = database->HighestSequence(serial, command, sequence);
  if (!result.ok()) FailedLocked(result);
  return sequence;
}

bool LineMemory::PassedWith(const DeviceDetails& unit, const std::string& command,
                            const std::string& sha256) {
  const std::string serial = IdentityOf(unit).serial;
  // Decided before the lock, so such a question opens no connection.
  if (serial.empty() || sha256.empty()) return false;
  std::lock_guard lock(mutex_);
  LineDatabase* database = DatabaseLocked();
  if (database == nullptr) return false;
  bool passed = false;
  const SqlResult result = database->PassedWith(serial, command, sha256, passed);
  if (!result.ok()) FailedLocked(result);
  return passed;
}
