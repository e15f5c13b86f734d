#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/SqlDatabase.h"
#include "records/History.h"

// The line's database: every station's journal records, gathered. Its schema
// is the program's own, applied by it (Migrate) from an empty database or from
// any earlier version; every statement is prepared, every value bound.
//
//   schema_version(version, applied_at)          one row per migration applied
//   units(serial, device_id, hardware, first_seen, last_seen)
//   runs(run_id uuid primary key, ended_at, station, slot, front_end, serial,
//        command, outcome, exit_status, duration_ms, image_path, image_sha256,
//        package_version, package_sequence, package_key_id, last_line,
//        record json, arrival bigserial,                      (version 1)
//        device_id, hardware, dsp_build, ui_build)           (version 2)
//   indexes: runs(serial, ended_at), runs(ended_at), runs(station, ended_at)
//
// A record's run id is its key: sending one again changes nothing.

inline constexpr int kLineSchemaVersion = 2;

class LineDatabase {
 public:
  // Connects and brings the schema up to this program's version. nullptr with
  // the reason when either fails. The connection string is ODBC's; one that
  // holds a password is refused (the password goes into the driver's own
  // configuration or the password file libpq reads, ~/.pgpass or PGPASSFILE).
  static std::unique_ptr<LineDatabase> Open(const std::string& connection, SqlResult& result,
                                            int upToVersion = kLineSchemaVersion);

  explicit LineDatabase(std::unique_ptr<SqlConnection> sql) : sql_(std::move(sql)) {}

  // The migrations from the schema's version now up to upTo, each in its own
  // transaction with its row in schema_version; stations that start at once
  // take turns (a lock of the database's own).
  SqlResult Migrate(int upTo = kLineSchemaVersion);
  // The schema's version now (0 for an empty database).
  SqlResult Version(int& version);

  // Sends the records in one transaction: all of them or none. A record the
  // database has (by its run id) is left as it is.
  SqlResult Insert(const std::vector<nlohmann::ordered_json>& records);

  // The runs that pass the filter, newest first.
  SqlResult History(const HistoryFilter& filter, std::vector<HistoryRow>& rows);

  // The highest package sequence a unit passed with for a command
  // ("update-dsp", "update-ui"); none when it has passed no package.
  SqlResult HighestSequence(const std::string& serial, const std::string& command,
                            std::optional<std::uint64_t>& sequence);
  // Whether the unit passed the command with the file of this SHA-256 (an
  // image or a package) at any station of the line.
  SqlResult PassedWith(const std::string& serial, const std::string& command,
                       const std::string& sha256, bool& passed);

 private:
  std::unique_ptr<SqlConnection> sql_;
};

// The connection string without the values of its password keys, for a line
// that names it.
std::string ShownConnection(const std::string& connection);

// Whether the connection string carries a password (PWD=, Password=).
bool ConnectionHasPassword(const std::string& connection);

// Why a connection string cannot be used as given, before anything is sent
// or written ("" when it can): no KEY=VALUE pair at all (a path or a word),
// or a password, which would stand in the process list and the shell's history.
std::string ConnectionProblem(const std::string& connection);
