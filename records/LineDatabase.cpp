#include "records/LineDatabase.h"

#include <array>
#include <cctype>

#include "runlog/RunFacts.h"
#include "runlog/RunId.h"

namespace {

// Stations that start at once take turns at the migrations under this lock.
constexpr char kMigrationLock[] = "7401320271";

// Each version's statements, in order; version N is kMigrations[N - 1].
const std::array<std::vector<const char*>, 2> kMigrations = {{
    {
        "CREATE TABLE units (serial text PRIMARY KEY, device_id text, hardware text, "
        "first_seen timestamptz NOT NULL, last_seen timestamptz NOT NULL)",
        "CREATE TABLE runs (run_id uuid PRIMARY KEY, ended_at timestamptz NOT NULL, "
        "station text NOT NULL, slot text, front_end text, serial text, command text NOT NULL, "
        "outcome text NOT NULL, exit_status integer, duration_ms bigint, image_path text, "
        "image_sha256 text, package_version text, package_sequence bigint, package_key_id text, "
        "last_line text, record json NOT NULL, arrival bigserial)",
        "CREATE INDEX runs_by_serial ON runs (serial, ended_at)",
        "CREATE INDEX runs_by_time ON runs (ended_at)",
    },
    {
        "ALTER TABLE runs ADD COLUMN device_id text, ADD COLUMN hardware text, "
        "ADD COLUMN dsp_build text, ADD COLUMN ui_build text",
        "CREATE INDEX runs_by_station ON runs (station, ended_at)",
    },
}};

std::string Text(const nlohmann::ordered_json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

SqlValue TextOrNull(const nlohmann::ordered_json& object, const char* key) {
  const std::string text = Text(object, key);
  return text.empty() ? SqlValue() : SqlValue(text);
}

SqlValue NumberOrNull(const nlohmann::ordered_json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return {};
  return it->dump();
}

const nlohmann::ordered_json& Member(const nlohmann::ordered_json& object, const char* key) {
  static const nlohmann::ordered_json none;
  if (!object.is_object()) return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// The unit's serial as history finds it: the identity read before the job,
// else the one the run was started with.
std::string SerialOf(const nlohmann::ordered_json& record) {
  const std::string unit = Text(Member(record, "unit"), "serial");
  return unit.empty() ? Text(Member(record, "device"), "serial") : unit;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The connection string's key=value pairs, with their places.
struct ConnectionPair {
  std::string key;  // lower case, trimmed
  std::size_t valueAt = 0;
  std::size_t valueEnd = 0;
};

std::vector<ConnectionPair> PairsOf(const std::string& connection) {
  std::vector<ConnectionPair> pairs;
  std::size_t at = 0;
  while (at < connection.size()) {
    const std::size_t eq = connection.find('=', at);
    if (eq == std::string::npos) break;
    ConnectionPair pair;
    std::string key = connection.substr(at, eq - at);
    const std::size_t first = key.find_first_not_of(" \t");
    const std::size_t last = key.find_last_not_of(" \t");
    pair.key = first == std::string::npos ? "" : Lower(key.substr(first, last - first + 1));
    pair.valueAt = eq + 1;
    std::size_t end = pair.valueAt;
    if (end < connection.size() && connection[end] == '{') {
      // {braced values} may hold ';' ("}}" is a brace within).
      ++end;
      while (end < connection.size()) {
        if (connection[end] == '}') {
          if (end + 1 < connection.size() && connection[end + 1] == '}') {
            end += 2;
            continue;
          }
          ++end;
          break;
        }
        ++end;
      }
    }
    end = connection.find(';', end);
    if (end == std::string::npos) end = connection.size();
    pair.valueEnd = end;
    pairs.push_back(pair);
    at = end + 1;
  }
  return pairs;
}

bool IsPasswordKey(const std::string& key) {
  return key == "pwd" || key == "password";
}

}  // namespace

std::string ShownConnection(const std::string& connection) {
  std::string shown = connection;
  const std::vector<ConnectionPair> pairs = PairsOf(connection);
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    if (IsPasswordKey(it->key)) shown.replace(it->valueAt, it->valueEnd - it->valueAt, "***");
  }
  return shown;
}

bool ConnectionHasPassword(const std::string& connection) {
  for (const ConnectionPair& pair : PairsOf(connection)) {
    if (IsPasswordKey(pair.key)) return true;
  }
  return false;
}

std::string ConnectionProblem(const std::string& connection) {
  bool named = false;
  for (const ConnectionPair& pair : PairsOf(connection)) named = named || !pair.key.empty();
  if (!named) {
    return "not an ODBC connection string (KEY=VALUE;..., such as Driver=PostgreSQL "
           "Unicode;Server=HOST;Database=NAME)";
  }
  if (ConnectionHasPassword(connection)) {
    return "a password in the connection string is refused (put it in a password file, "
           "PGPASSFILE, or the driver's configuration)";
  }
  return {};
}

std::unique_ptr<LineDatabase> LineDatabase::Open(const std::string& connection, SqlResult& result,
                                                 int upToVersion) {
  if (ConnectionHasPassword(connection)) {
    result = {SqlStatus::kFailed,
              "the connection names a password; put it in the driver's configuration or the "
              "password file (~/.pgpass, or PGPASSFILE) instead"};
    return nullptr;
  }
  std::unique_ptr<SqlConnection> sql = ConnectSql(connection, 5, result);
  if (!sql) return nullptr;
  auto database = std::make_unique<LineDatabase>(std::move(sql));
  result = database->Migrate(upToVersion);
  if (!result.ok()) return nullptr;
  return database;
}

SqlResult LineDatabase::Version(int& version) {
  version = 0;
  std::vector<SqlRow> rows;
  SqlResult r = sql_->Execute("SELECT to_regclass('schema_version') IS NOT NULL", {}, &rows);
  if (!r.ok()) return r;
  if (rows.empty() || !rows[0][0] || (*rows[0][0] != "1" && *rows[0][0] != "t")) return r;
  rows.clear();
  r = sql_->Execute("SELECT COALESCE(MAX(version), 0) FROM schema_version", {}, &rows);
  if (r.ok() && !rows.empty() && rows[0][0]) version = std::stoi(*rows[0][0]);
  return r;
}

SqlResult LineDatabase::Migrate(int upTo) {
  for (;;) {
    SqlResult r = sql_->Begin();
    if (!r.ok()) return r;
    const auto failed = [this](SqlResult why) {
      sql_->Rollback();
      return why;
    };
    r = sql_->Execute("SELECT pg_advisory_xact_lock(CAST(? AS bigint))", {kMigrationLock});
    if (!r.ok()) return failed(r);
    r = sql_->Execute(
        "CREATE TABLE IF NOT EXISTS schema_version (version integer PRIMARY KEY, "
        "applied_at timestamptz NOT NULL DEFAULT now())",
        {});
    if (!r.ok()) return failed(r);
    int version = 0;
    r = Version(version);
    if (!r.ok()) return failed(r);
    if (version > kLineSchemaVersion) {
      return failed({SqlStatus::kFailed,
                     "the database's schema is version " + std::to_string(version) +
                         ", newer than this program's " + std::to_string(kLineSchemaVersion)});
    }
    if (version >= upTo) return sql_->Commit();
    for (const char* statement : kMigrations[static_cast<std::size_t>(version)]) {
      r = sql_->Execute(statement, {});
      if (!r.ok()) return failed(r);
    }
    r = sql_->Execute("INSERT INTO schema_version (version) VALUES (CAST(? AS integer))",
                      {std::to_string(version + 1)});
    if (!r.ok()) return failed(r);
    r = sql_->Commit();
    if (!r.ok()) return r;
  }
}

SqlResult LineDatabase::Insert(const std::vector<nlohmann::ordered_json>& records) {
  SqlResult r = sql_->Begin();
  if (!r.ok()) return r;
  for (const nlohmann::ordered_json& record : records) {
    if (!IsRunId(Text(record, "run"))) continue;  // not a journal record of this program's
    const nlohmann::ordered_json& image = Member(record, "image");
    const nlohmann::ordered_json& package = Member(image, "package");
    const nlohmann::ordered_json& unit = Member(record, "unit");
    const std::string serial = SerialOf(record);
    r = sql_->Execute(
        "INSERT INTO runs (run_id, ended_at, station, slot, front_end, serial, command, outcome, "
        "exit_status, duration_ms, image_path, image_sha256, package_version, package_sequence, "
        "package_key_id, last_line, record, device_id, hardware, dsp_build, ui_build) VALUES "
        "(CAST(? AS uuid), CAST(? AS timestamptz), ?, ?, ?, ?, ?, ?, CAST(? AS integer), "
        "CAST(? AS bigint), ?, ?, ?, CAST(? AS bigint), ?, ?, CAST(? AS json), ?, ?, ?, ?) "
        "ON CONFLICT (run_id) DO NOTHING",
        {Text(record, "run"),
         Text(record, "time"),
         Text(record, "station"),
         TextOrNull(record, "slot"),
         TextOrNull(record, "front_end"),
         serial.empty() ? SqlValue() : SqlValue(serial),
         Text(record, "command"),
         Text(record, "outcome"),
         NumberOrNull(record, "exit_status"),
         NumberOrNull(record, "duration_ms"),
         TextOrNull(image, "path"),
         TextOrNull(image, "sha256"),
         TextOrNull(package, "version"),
         NumberOrNull(package, "sequence"),
         TextOrNull(package, "key_id"),
         TextOrNull(record, "last_line"),
         JsonLine(record),
         TextOrNull(unit, "device_id"),
         TextOrNull(unit, "hardware"),
         TextOrNull(unit, "dsp_build"),
         TextOrNull(unit, "ui_build")});
    if (!r.ok()) break;
    if (serial.empty()) continue;
    r = sql_->Execute(
        "INSERT INTO units (serial, device_id, hardware, first_seen, last_seen) VALUES "
        "(?, ?, ?, CAST(? AS timestamptz), CAST(? AS timestamptz)) ON CONFLICT (serial) DO "
        "UPDATE SET last_seen = GREATEST(units.last_seen, EXCLUDED.last_seen), "
        "first_seen = LEAST(units.first_seen, EXCLUDED.first_seen), "
        "device_id = COALESCE(EXCLUDED.device_id, units.device_id), "
        "hardware = COALESCE(EXCLUDED.hardware, units.hardware)",
        {serial, TextOrNull(unit, "device_id"), TextOrNull(unit, "hardware"), Text(record, "time"),
         Text(record, "time")});
    if (!r.ok()) break;
  }
  if (!r.ok()) {
    sql_->Rollback();
    return r;
  }
  return sql_->Commit();
}

SqlResult LineDatabase::History(const HistoryFilter& filter, std::vector<HistoryRow>& rows) {
  std::string sql = "SELECT record FROM runs WHERE true";
  std::vector<SqlValue> params;
  if (!filter.serial.empty()) {
    sql += " AND serial = ?";
    params.push_back(filter.serial);
  }
  if (filter.since) {
    sql += " AND ended_at >= CAST(? AS timestamptz)";
    params.push_back(*filter.since);
  }
  if (!filter.station.empty()) {
    sql += " AND station = ?";
    params.push_back(filter.station);
  }
  if (filter.result == "passed") sql += " AND outcome = 'succeeded'";
  if (filter.result == "failed") sql += " AND outcome <> 'succeeded'";
  sql += " ORDER BY ended_at DESC, arrival DESC";
  std::vector<SqlRow> found;
  const SqlResult r = sql_->Execute(sql, params, &found);
  if (!r.ok()) return r;
  for (const SqlRow& row : found) {
    if (row.empty() || !row[0]) continue;
    const nlohmann::ordered_json record = nlohmann::ordered_json::parse(*row[0], nullptr, false);
    if (std::optional<HistoryRow> shown = HistoryRowOf(record)) rows.push_back(std::move(*shown));
  }
  return r;
}

SqlResult LineDatabase::HighestSequence(const std::string& serial, const std::string& command,
                                        std::optional<std::uint64_t>& sequence) {
  sequence.reset();
  std::vector<SqlRow> rows;
  const SqlResult r = sql_->Execute(
      "SELECT MAX(package_sequence) FROM runs WHERE serial = ? AND command = ? AND "
      "outcome = 'succeeded' AND package_sequence IS NOT NULL",
      {serial, command}, &rows);
  if (r.ok() && !rows.empty() && !rows[0].empty() && rows[0][0]) {
    sequence = std::stoull(*rows[0][0]);
  }
  return r;
}

SqlResult LineDatabase::PassedWith(const std::string& serial, const std::string& command,
                                   const std::string& sha256, bool& passed) {
  passed = false;
  std::vector<SqlRow> rows;
  const SqlResult r = sql_->Execute(
      "SELECT COUNT(*) FROM runs WHERE serial = ? AND command = ? AND image_sha256 = ? AND "
      "outcome = 'succeeded'",
      {serial, command, sha256}, &rows);
  if (r.ok() && !rows.empty() && !rows[0].empty() && rows[0][0]) passed = *rows[0][0] != "0";
  return r;
}
