// The line's database on a real PostgreSQL of the tests' own: the schema from
// an empty database and from the previous version, records sent once however
// often they are offered, the same history as the journal's, and failures
// (no server, a wrong password, a password in the string) each told plainly.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "records/History.h"
#include "records/Journal.h"
#include "records/JournalRecord.h"
#include "records/LineDatabase.h"
#include "runlog/RunId.h"
#include "tests/records/TestDatabase.h"
#include "tests/support/ParamNames.h"

namespace {

using Record = nlohmann::ordered_json;
using param_names::PrintTo;

// A journal record as the program writes one.
Record MakeRecord(const std::string& serial, const std::string& time, const std::string& outcome,
                  const std::string& station = "st-1", std::uint64_t sequence = 0) {
  // A sequence of 0, the default, leaves this plain .bin with a null package, so such a record
  // carries no sequence at all.
  Record image = {
      {"path", "/srv/fw/dsp.bin"}, {"size", 3}, {"sha256", "ab12"}, {"package", nullptr}};
  if (sequence > 0) {
    image["path"] = "/srv/fw/dsp.vfw";
    image["package"] = {{"version", "1.2." + std::to_string(sequence) + ".0 r"},
                        {"sequence", sequence},
                        {"manifest_sha256", "cd34"},
                        {"key_id", "KEY1"}};
  }
  // Each call draws a new run id, so two calls with equal arguments make two different runs. To
  // offer the same run twice, a test must keep the returned record and pass it again. The exit
  // status and the last line follow from the outcome.
  return Record{{"schema", 1},
                {"record", "journal"},
                {"run", NewRunId()},
                {"program", "vela-manager-cli"},
                {"version", "0.3.0"},
                {"command", "update-dsp"},
                {"device", {{"path", "usb:1-1"}, {"serial", serial}}},
                {"image", image},
                {"time", time},
                {"log", Record::array({Record{{"time", time}, {"text", "Done."}}})},
                {"outcome", outcome},
                {"exit_status", outcome == "succeeded" ? 0 : 1},
                {"duration_ms", 1200},
                {"station", station},
                {"slot", "usb:1-1"},
                {"front_end", "station"},
                {"unit",
                 {{"serial", serial},
                  {"device_id", "VELA"},
                  {"hardware", "0.2"},
                  {"dsp_build", "1.2.3.4 d"},
                  {"ui_build", "2.0.1.7"}}},
                {"last_line", outcome == "succeeded" ? "Done." : "Write firmware...Error!"}};
}

// Counts the runs and checks on the way that no run id occurs twice, by comparing the count of all
// rows with the count of distinct ids.
std::size_t RunsIn(SqlConnection& sql) {
  std::vector<SqlRow> rows;
  EXPECT_TRUE(sql.Execute("SELECT COUNT(*), COUNT(DISTINCT run_id) FROM runs", {}, &rows).ok());
  // The check above does not stop the function when the query fails, so an empty result has to be
  // caught before the first row is read.
  if (rows.empty() || !rows[0][0]) return 0;
  EXPECT_EQ(rows[0][0], rows[0][1]) << "a run is in the database twice";
  return std::stoul(*rows[0][0]);
}

// Each test gets its own fixture object and so its own fresh database. Connections held in a
// test's local variables close at the end of its body, before db drops the database.
class LineDatabaseTest : public ::testing::Test {
 protected:
  // A lower upTo leaves the schema at that older version, which is how a test gets a database to
  // migrate.
  std::unique_ptr<LineDatabase> Open(int upTo = kLineSchemaVersion) {
    SqlResult result;
    std::unique_ptr<LineDatabase> database = LineDatabase::Open(db.Connection(), result, upTo);
    EXPECT_TRUE(database) << result.message;
    return database;
  }
  // A second connection that goes around LineDatabase, so a test can look at the tables themselves
  // and write rows as it likes.
  std::unique_ptr<SqlConnection> Raw() {
    SqlResult result;
    std::unique_ptr<SqlConnection> sql = ConnectSql(db.Connection(), 10, result);
    EXPECT_TRUE(sql) << result.message;
    return sql;
  }
  TestDatabase db;
};

TEST_F(LineDatabaseTest, SchemaFromAnEmptyDatabaseAndFromThePreviousVersion) {
  REQUIRE_TEST_DATABASE(db);
  // Version 1 alone, with a run of its time in it.
  std::unique_ptr<LineDatabase> old = Open(1);
  ASSERT_TRUE(old);
  // Version writes into this variable; it is used again after the migration.
  int version = 0;
  ASSERT_TRUE(old->Version(version).ok());
  EXPECT_EQ(version, 1);
  std::unique_ptr<SqlConnection> sql = Raw();
  ASSERT_TRUE(sql);
  const Record kept = MakeRecord("OLD1", "2027-01-02T08:00:00.000Z", "succeeded");
  // Written by hand with only columns that version 1 has, because the run must look like one
  // stored before the migration added the newer columns.
  ASSERT_TRUE(sql->Execute("INSERT INTO runs (run_id, ended_at, station, serial, command, outcome, "
                           "record) VALUES (CAST(? AS uuid), CAST(? AS timestamptz), ?, ?, ?, ?, "
                           "CAST(? AS json))",
                           {kept["run"].get<std::string>(), "2027-01-02T08:00:00.000Z", "st-1",
                            "OLD1", "update-dsp", "succeeded", kept.dump()})
                  .ok());
  old.reset();

  // This program's version: migrated once, however many stations open it.
  std::unique_ptr<LineDatabase> first = Open();
  // The second open meets a schema that is already current and must leave it alone.
  std::unique_ptr<LineDatabase> second = Open();
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(second->Version(version).ok());
  EXPECT_EQ(version, kLineSchemaVersion);
  std::vector<SqlRow> rows;
  ASSERT_TRUE(sql->Execute("SELECT version FROM schema_version ORDER BY version", {}, &rows).ok());
  // One row for each version, in order; a migration run again by the second open would show up as
  // an extra row. The numbers are literals, so raising kLineSchemaVersion means extending these
  // lines too.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "1");
  EXPECT_EQ(rows[1][0], "2");
  // The earlier run is still there, and the new columns take new runs.
  ASSERT_TRUE(first->Insert({MakeRecord("NEW1", "2027-01-03T08:00:00.000Z", "succeeded")}).ok());
  std::vector<HistoryRow> history;
  ASSERT_TRUE(first->History({}, history).ok());
  // An empty filter selects both runs, the newest first: NEW1 ended a day after OLD1.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].serial, "NEW1");
  EXPECT_EQ(history[1].serial, "OLD1");
  // Cleared so that the size check counts this query's rows alone.
  rows.clear();
  ASSERT_TRUE(sql->Execute("SELECT dsp_build FROM runs WHERE serial = ?", {"NEW1"}, &rows).ok());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "1.2.3.4 d");
  // Indexes on the serial and the time.
  rows.clear();
  ASSERT_TRUE(sql->Execute("SELECT indexname FROM pg_indexes WHERE tablename = 'runs' ORDER BY 1",
                           {}, &rows)
                  .ok());
  // Only the two names are looked for, so further indexes on the table do not fail the test.
  std::set<std::string> indexes;
  for (const SqlRow& row : rows) indexes.insert(*row[0]);
  EXPECT_TRUE(indexes.count("runs_by_serial") && indexes.count("runs_by_time")) << rows.size();
}

TEST_F(LineDatabaseTest, ARecordSentAgainChangesNothing) {
  REQUIRE_TEST_DATABASE(db);
  std::unique_ptr<LineDatabase> database = Open();
  ASSERT_TRUE(database);
  // Two runs of one unit an hour apart, made once and kept, so that their run ids stay the same in
  // every insert below.
  const std::vector<Record> records = {MakeRecord("A1", "2027-01-04T10:00:00.000Z", "succeeded"),
                                       MakeRecord("A1", "2027-01-04T11:00:00.000Z", "failed")};
  ASSERT_TRUE(database->Insert(records).ok());
  // Offering known runs again must report success, both for the whole batch and for one record out
  // of it.
  ASSERT_TRUE(database->Insert(records).ok());
  ASSERT_TRUE(database->Insert({records[1]}).ok());
  std::unique_ptr<SqlConnection> sql = Raw();
  ASSERT_TRUE(sql);
  // Five records were offered in three inserts (2 + 2 + 1), and two runs remain.
  EXPECT_EQ(RunsIn(*sql), 2u);
  std::vector<SqlRow> units;
  ASSERT_TRUE(sql->Execute("SELECT serial, first_seen < last_seen FROM units", {}, &units).ok());
  // Both runs carry serial A1, so they share a single row in units.
  ASSERT_EQ(units.size(), 1u);
  EXPECT_EQ(units[0][0], "A1");
}

// Texts as the device gave them (escaped, as every record keeps them) and a
// user's texts with quotes: stored as they are and shown the same from the
// database as from the journal, with every filter.
TEST_F(LineDatabaseTest, HistoryFromTheDatabaseIsTheJournalsHistory) {
  REQUIRE_TEST_DATABASE(db);
  std::unique_ptr<LineDatabase> database = Open();
  ASSERT_TRUE(database);
  DeviceDetails odd;
  // Both kinds of quote, a backslash, a control character and bytes that are not UTF-8: text that
  // would break a statement or its encoding if it were pasted in raw.
  odd.serialNumber = std::string("Q'\"\\\x1b") + std::string(3, '\xff');
  // The escaped form, as records hold it. Filters and lookups below must use this text and not the
  // raw bytes to find the unit.
  const std::string oddSerial = IdentityOf(odd).serial;
  // The last two runs end at the same time, so the order among equal times has to agree with the
  // journal's as well.
  const std::vector<Record> records = {
      MakeRecord("A1", "2027-01-03T09:00:00.000Z", "succeeded", "st-1", 3),
      MakeRecord(oddSerial, "2027-01-04T10:00:00.000Z", "failed", "st-'2"),
      MakeRecord("A1", "2027-01-04T11:00:00.000Z", "failed", "st-1"),
      MakeRecord("A1", "2027-01-04T11:00:00.000Z", "succeeded", "st-'2", 4)};
  ASSERT_TRUE(database->Insert(records).ok());
  // The expected side: the same records turned into rows by the journal's own code, without the
  // database.
  std::vector<HistoryRow> journalRows;
  for (const Record& r : records) journalRows.push_back(*HistoryRowOf(r));

  // The cases go from no filter, through serial, time, station and result, to a serial with no
  // runs. The time is exactly that of the second record, so both sides must treat the boundary
  // alike.
  const std::vector<HistoryFilter> filters = {{},
                                              {"A1", std::nullopt, "", ""},
                                              {oddSerial, std::nullopt, "", ""},
                                              {"", "2027-01-04T10:00:00.000Z", "", ""},
                                              {"", std::nullopt, "st-'2", ""},
                                              {"A1", std::nullopt, "", "passed"},
                                              {"", std::nullopt, "", "failed"},
                                              {"nobody", std::nullopt, "", ""}};
  for (const HistoryFilter& filter : filters) {
    std::vector<HistoryRow> fromDatabase;
    ASSERT_TRUE(database->History(filter, fromDatabase).ok());
    // Comparing the printed lines checks the order of the rows as well as their contents.
    EXPECT_EQ(HistoryJsonLines(fromDatabase), HistoryJsonLines(SelectHistory(journalRows, filter)))
        << filter.serial << " " << filter.station << " " << filter.result;
  }
  std::optional<std::uint64_t> highest;
  ASSERT_TRUE(database->HighestSequence("A1", "update-dsp", highest).ok());
  // A1 has packages with sequences 3 and 4, and the higher one counts.
  EXPECT_EQ(highest, 4u);
  ASSERT_TRUE(database->HighestSequence(oddSerial, "update-dsp", highest).ok());
  // This unit's only image had no package. The variable still held 4 from the call before, so the
  // call must clear it and not just leave it untouched.
  EXPECT_FALSE(highest);
  bool passed = false;
  ASSERT_TRUE(database->PassedWith("A1", "update-dsp", "ab12", passed).ok());
  EXPECT_TRUE(passed);
  ASSERT_TRUE(database->PassedWith(oddSerial, "update-dsp", "ab12", passed).ok());
  // The same image hash was written to this unit, but that run failed, so the true left by the
  // previous call must be overwritten.
  EXPECT_FALSE(passed);
}

// One way for the connection to fail, with the status and a part of the message that must come
// back.
struct ConnectCase {
  const char* name;
  const char* passwordFile;
  bool closedPort;
  const char* extra;  // appended to the connection string
  SqlStatus status;
  const char* says;
};

class LineDatabaseConnectTest : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(LineDatabaseConnectTest, FailsWithAClearLineAndNoPassword) {
  TestDatabase db;
  REQUIRE_TEST_DATABASE(db);
  const ConnectCase& c = GetParam();
  // This comes after db is built, because its constructor needs the right password file to create
  // the database and selects that file itself.
  db.UsePasswordFile(c.passwordFile);
  const std::string connection =
      (c.closedPort ? db.ClosedPortConnection() : db.Connection()) + c.extra;
  SqlResult result;
  EXPECT_FALSE(LineDatabase::Open(connection, result));
  EXPECT_EQ(result.status, c.status) << result.message;
  EXPECT_NE(result.message.find(c.says), std::string::npos) << result.message;
  // The message may quote the connection string or the driver's text, but neither password may
  // appear in it, and it has to stay on one line.
  EXPECT_EQ(result.message.find("vela-test-pw"), std::string::npos) << result.message;
  EXPECT_EQ(result.message.find("not-the-password"), std::string::npos) << result.message;
  EXPECT_EQ(result.message.find('\n'), std::string::npos) << result.message;
  // PGPASSFILE belongs to the whole process, so the right file is put back for whatever connects
  // next.
  db.UsePasswordFile("pgpass");
}

// The last two cases have a running server and the right password file, so only the password in
// the string can make them fail. The braced one also has a semicolon inside its value.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineDatabaseConnectTest,
    ::testing::Values(ConnectCase{"refused", "pgpass", true, "", SqlStatus::kUnreachable,
                                  "refused"},
                      ConnectCase{"wrong_password", "wrong-pgpass", false, "",
                                  SqlStatus::kUnauthorised, "password authentication failed"},
                      ConnectCase{"password_in_string", "pgpass", false, ";PWD=vela-test-pw",
                                  SqlStatus::kFailed, "password file"},
                      ConnectCase{"password_braced", "pgpass", false, ";Password={vela-test-pw;x}",
                                  SqlStatus::kFailed, "password file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectionTextTest, PasswordsAreFoundAndHiddenWhereverTheyStand) {
  EXPECT_TRUE(ConnectionHasPassword("Driver=x;pwd=secret"));
  EXPECT_TRUE(ConnectionHasPassword(" Password =secret;Server=h"));
  // Braces make the semicolon part of the Driver value, so the pwd inside them is no keyword; in
  // the next line PasswordFile merely begins like one.
  EXPECT_FALSE(ConnectionHasPassword("Driver={a;pwd=b};Server=h"));
  EXPECT_FALSE(ConnectionHasPassword("Driver=x;PasswordFile=/p"));
  EXPECT_EQ(ShownConnection("Driver=x;PWD=secret;Server=h"), "Driver=x;PWD=***;Server=h");
  // Inside braces a doubled closing brace stands for one, so the value runs on to the single brace
  // before ";Server". Stopping at the first semicolon or brace would leave part of the password
  // visible.
  EXPECT_EQ(ShownConnection("Password={se;cr}}et};Server=h"), "Password=***;Server=h");
}

}  // namespace
