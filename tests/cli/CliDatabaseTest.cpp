// The program with the line's database (a PostgreSQL cluster of the tests'
// own): the records of updates and of station units arrive once each, the
// history from the database is the journal's, a database that is down or
// refuses the login holds up no unit and loses no record.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "records/Journal.h"
#include "runlog/RunId.h"
#include "tests/records/TestDatabase.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/PackageMaker.h"
#include "tests/support/TextFile.h"

namespace {

// Runs the command-line program as child processes against a PostgreSQL test cluster and checks
// three things against each other: what the program prints, what its local journal holds and what
// the runs table holds. Cli gives each child the same journal and database, so the calls of one
// case build on each other like successive runs at one production line. Runs counts through a
// connection of its own and therefore sees only committed rows. The counts assume a table that is
// empty when the case begins.
class CliDatabaseTest : public ::testing::Test {
 protected:
  // The skip comes first and returns from SetUp, so a machine without the cluster reports the
  // cases as skipped, while a cluster that is there but failed to set up is an error. A fatal
  // failure here also keeps the case's body from running.
  void SetUp() override {
    if (!db.Available()) GTEST_SKIP() << "no test cluster (VELA_TEST_PG_DIR)";
    ASSERT_EQ(db.Error(), "");
    image = folder.Write("dsp.bin", PatternBytes(3 * 512));
  }
  // The shared options go before the caller's, so args may start with more global options or with
  // the command: {"records", "sync"} becomes --journal J --records C records sync. The password
  // travels by the file named in PGPASSFILE, never on the command line, and passwordFile picks a
  // wrong one. Three simulated devices are why a station run adds three records.
  ChildResult Cli(std::vector<std::string> args, const std::string& passwordFile = "pgpass") {
    std::vector<std::string> all = {"--journal", journal, "--records", db.Connection()};
    all.insert(all.end(), args.begin(), args.end());
    ChildOptions options;
    options.env = {"PGPASSFILE=" + db.PasswordFile(passwordFile), "VELA_SIM_DEVICES=3"};
    return RunChild(VELA_CLI_PATH, all, options);
  }
  // The number of runs in the database, and of distinct run ids.
  std::pair<std::size_t, std::size_t> Runs() {
    SqlResult result;
    std::unique_ptr<SqlConnection> sql = ConnectSql(db.Connection(), 10, result);
    std::vector<SqlRow> rows;
    // A failed connection or query reads as {0, 0}, so a case that expects rows also fails when
    // the database cannot be read.
    if (!sql || !sql->Execute("SELECT COUNT(*), COUNT(DISTINCT run_id) FROM runs", {}, &rows).ok())
      return {0, 0};
    return {std::stoul(*rows[0][0]), std::stoul(*rows[0][1])};
  }
  // A script that exits with an error is a fatal failure, but it ends only this helper; the
  // calling case goes on.
  void Cluster(const std::string& action) {
    ASSERT_EQ(
        std::system((std::string(VELA_PG_CLUSTER_SCRIPT) + " " + action + " " + db.Dir()).c_str()),
        0);
  }

  TestDatabase db;
  ImageFolder folder;
  // Built from folder, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  std::string journal = folder.Path("journal.jsonl").string();
  std::string image;
};

TEST_F(CliDatabaseTest, UpdatesAndStationUnitsArriveOnceAndHistoryIsTheJournals) {
  ASSERT_EQ(Cli({"--simulate", "--quiet", "update-dsp", image}).status, 0);
  ASSERT_EQ(
      Cli({"--simulate", "--station-name", "st-2", "station", "--dsp", image, "--once"}).status, 0);
  // One record from update-dsp and three from the station's units; equal counts mean that no run
  // was stored twice.
  EXPECT_EQ(Runs(), std::make_pair(std::size_t{4}, std::size_t{4}));
  // Both programs have already sent their records, so this sync finds nothing to send and must
  // leave the table as it was.
  const ChildResult sync = Cli({"records", "sync"});
  EXPECT_EQ(sync.status, 0) << sync.err;
  EXPECT_EQ(sync.out, "records sync: 0 sent, 0 waiting\n");
  EXPECT_EQ(Runs(), std::make_pair(std::size_t{4}, std::size_t{4}));

  for (const std::vector<std::string>& filter : {std::vector<std::string>{"history"},
                                                 {"history", "--serial", "SIM0002"},
                                                 {"history", "--station", "st-2", "--csv"},
                                                 {"--json", "history", "--result", "passed"}}) {
    const ChildResult fromDatabase = Cli(filter);
    // The same filter without --records leaves the program only the journal to read. The check for
    // empty output below keeps two empty answers from passing as equal.
    std::vector<std::string> journalOnly = {"--journal", journal};
    journalOnly.insert(journalOnly.end(), filter.begin(), filter.end());
    const ChildResult fromJournal = RunChild(VELA_CLI_PATH, journalOnly, {});
    EXPECT_EQ(fromDatabase.status, 0) << fromDatabase.err;
    EXPECT_FALSE(fromDatabase.out.empty());
    EXPECT_EQ(fromDatabase.out, fromJournal.out) << filter.back();
  }
}

TEST_F(CliDatabaseTest, AStationGoesOnWhileTheDatabaseIsDownAndTheRecordsFollow) {
  Cluster("pause");
  const ChildResult station = Cli({"--simulate", "station", "--dsp", image, "--once"});
  // Resumed before the first check, because Runs needs the server and a failed check must not
  // leave it paused.
  Cluster("resume");
  EXPECT_EQ(station.status, 0) << station.err;
  EXPECT_NE(station.out.find("station: passed 3, failed 0"), std::string::npos) << station.out;
  EXPECT_NE(station.err.find("the line's database ("), std::string::npos) << station.err;
  EXPECT_NE(station.err.find("3 records wait in the journal"), std::string::npos) << station.err;
  // Resuming the server sends nothing by itself; the three records stay in the journal until the
  // program runs again.
  EXPECT_EQ(Runs(), std::make_pair(std::size_t{0}, std::size_t{0}));
  // At the next record, all that waited go with it.
  ASSERT_EQ(Cli({"--simulate", "--quiet", "update-ui", image}).status, 0);
  // Three that waited and the new one make four.
  EXPECT_EQ(Runs(), std::make_pair(std::size_t{4}, std::size_t{4}));
}

TEST_F(CliDatabaseTest, AWrongPasswordFailsNoUpdateAndSyncSendsTheRecordsLater) {
  const ChildResult refused = Cli({"--simulate", "--quiet", "update-dsp", image}, "wrong-pgpass");
  EXPECT_EQ(refused.status, 0) << refused.err;
  EXPECT_NE(refused.err.find("password authentication failed"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("1 records wait in the journal"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("not-the-password"), std::string::npos) << refused.err;
  EXPECT_EQ(Runs(), std::make_pair(std::size_t{0}, std::size_t{0}));
  // An update succeeds without the database because its work is on the device; for sync the
  // records are the whole work, so a refused login is its failure. It must leave the record
  // waiting, as the next sync still sends one.
  const ChildResult failed = Cli({"records", "sync"}, "wrong-pgpass");
  EXPECT_EQ(failed.status, 1);
  const ChildResult sync = Cli({"records", "sync"});
  EXPECT_EQ(sync.status, 0) << sync.err;
  EXPECT_EQ(sync.out, "records sync: 1 sent, 0 waiting\n");
  EXPECT_EQ(Runs(), std::make_pair(std::size_t{1}, std::size_t{1}));
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // Goes on one character after each hit, so overlapping hits count too: "aa" is in "aaa" twice.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Two stations of one line on the simulated bus: what the first flashed, the
// second leaves alone with --skip-done, by serial, and says so; another image
// it flashes.
TEST_F(CliDatabaseTest, SkipDoneLeavesAloneWhatAnotherStationPassed) {
  ASSERT_EQ(
      Cli({"--simulate", "--station-name", "st-1", "station", "--dsp", image, "--once"}).status, 0);
  const ChildResult second = Cli(
      {"--simulate", "--station-name", "st-2", "station", "--dsp", image, "--once", "--skip-done"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(Count(second.out, "already done: passed with this image at the line before\n"), 3u)
      << second.out;
  EXPECT_EQ(second.out.find("Write firmware"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("already done 3"), std::string::npos) << second.out;
  // 1024 bytes instead of 1536, so not the image on record: the same serials are flashed again.
  const std::string other = folder.Write("other.bin", PatternBytes(2 * 512, 11));
  const ChildResult third = Cli(
      {"--simulate", "--station-name", "st-2", "station", "--dsp", other, "--once", "--skip-done"});
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(Count(third.out, "Write firmware...Done."), 3u) << third.out;
  EXPECT_NE(third.out.find("passed 3"), std::string::npos) << third.out;
}

// The bootloader keeps no release number: a unit that passed with release 7
// takes a package of release 3 only with --allow-older, though its build is newer.
TEST_F(CliDatabaseTest, TheRollbackFloorRefusesALowerReleaseThanRecorded) {
  const TestKey key = MakeTestKey();
  const std::string pub = folder.Write("line.pub", [&] {
    const std::string text = MinisignPublicKeyFile(key.pub);
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }());
  PackInput seven = SimPackInput(PatternBytes(512), {}, "1.2.3.5 r");
  seven.sequence = 7;
  PackInput three = SimPackInput(PatternBytes(512, 3), {}, "1.2.3.6 r");
  three.sequence = 3;
  const std::string later = folder.Write("r7.vfw", PackageParts(seven, key).Build());
  const std::string lower = folder.Write("r3.vfw", PackageParts(three, key).Build());
  ASSERT_EQ(Cli({"--simulate", "--quiet", "--trusted-key", pub, "update-dsp", later}).status, 0);
  const ChildResult refused =
      Cli({"--simulate", "--quiet", "--trusted-key", pub, "update-dsp", lower});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("Check version...Older than installed!"), std::string::npos)
      << refused.out;
  EXPECT_EQ(refused.out.find("Write firmware"), std::string::npos) << refused.out;
  const ChildResult allowed =
      Cli({"--simulate", "--quiet", "--trusted-key", pub, "--allow-older", "update-dsp", lower});
  EXPECT_EQ(allowed.status, 0) << allowed.out << allowed.err;
  EXPECT_NE(allowed.out.find("Check version...Older, allowed."), std::string::npos) << allowed.out;
}

// records sync killed (SIGKILL, by strace) on entry to each of its system
// calls of a kind in turn: each network send (every statement, the commit),
// each rename and fsync (the sent position). After the next sync, untouched,
// every record of the journal is in the database once.
TEST_F(CliDatabaseTest, ASyncKilledAtAnyStepLosesNothingAndDoublesNothing) {
  const std::string strace = "/usr/bin/strace";
  ASSERT_TRUE(std::filesystem::exists(strace)) << "strace is missing (scripts/install-deps.sh)";
  // Written straight to the journal, so nothing has been sent yet. Each has its own run id, which
  // is what lets the distinct count reach three.
  for (int i = 0; i < 3; ++i) {
    nlohmann::ordered_json record = {{"schema", 1},
                                     {"record", "journal"},
                                     {"run", NewRunId()},
                                     {"command", "update-dsp"},
                                     {"time", "2027-01-04T10:00:00.000Z"},
                                     {"outcome", "succeeded"},
                                     {"station", "st"},
                                     {"unit", {{"serial", "K" + std::to_string(i)}}}};
    ASSERT_TRUE(AppendToJournal(journal, record).ok);
  }
  ChildOptions options;
  options.env = {"PGPASSFILE=" + db.PasswordFile("pgpass")};
  const std::vector<std::string> sync = {VELA_CLI_PATH,   "--journal", journal, "--records",
                                         db.Connection(), "records",   "sync"};
  for (const char* syscall : {"sendto", "rename", "fsync"}) {
    int killed = 0;
    for (int when = 1; when < 200; ++when) {
      SCOPED_TRACE(std::string("killed at ") + syscall + " #" + std::to_string(when));
      {
        // Each round starts from an empty table and no sent position, so the sync has all three
        // records to send. The inner scope closes this connection before the traced program
        // starts.
        SqlResult result;
        std::unique_ptr<SqlConnection> sql = ConnectSql(db.Connection(), 10, result);
        if (sql) sql->Execute("DELETE FROM runs", {});
      }
      std::filesystem::remove(journal + ".sent");
      // strace kills the program at call number "when" of this kind. The closing "--" ends
      // strace's own options, so that --journal and the rest go to the program.
      std::vector<std::string> traced = {
          "-f", "-qq",
          "-o", "/dev/null",
          "-e", std::string("trace=") + syscall,
          "-e", std::string("inject=") + syscall + ":signal=KILL:when=" + std::to_string(when),
          "--"};
      traced.insert(traced.end(), sync.begin(), sync.end());
      const ChildResult r = RunChild(strace, traced, options);
      const std::vector<std::string> untraced(sync.begin() + 1, sync.end());
      const ChildResult next = RunChild(VELA_CLI_PATH, untraced, options);
      EXPECT_EQ(next.status, 0) << next.err;
      EXPECT_EQ(Runs(), std::make_pair(std::size_t{3}, std::size_t{3}));
      // strace ends by the signal that ended its program, which shows here as -1. If a sync makes
      // five such calls, rounds 1 to 5 are killed and round 6 runs through and ends the loop.
      if (r.status != -1) break;  // it got through before that call
      ++killed;
    }
    // Without this, a call that the program never makes would pass in its first round with nothing
    // tested.
    EXPECT_GT(killed, 0) << "records sync never made a " << syscall << " call";
  }
}

}  // namespace
