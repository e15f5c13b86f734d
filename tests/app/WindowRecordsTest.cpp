// The window's journal and the line's database, as its session wires them
// around the worker's runs (no toolkit: the session is the same for both
// skins): each update's record goes to the journal, then from there to the
// database, once; the start options that would leave the database without
// its records, or put a password on the command line, keep the window shut.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/WindowOptions.h"
#include "app/WindowSession.h"
#include "jobs/JobTable.h"
#include "jobs/Worker.h"
#include "records/History.h"
#include "records/Journal.h"
#include "tests/records/TestDatabase.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/RecordingWindow.h"

namespace {

WindowOptions Parsed(std::vector<std::string> args) {
  std::vector<char*> argv = {const_cast<char*>("vela-manager")};
  for (std::string& a : args) argv.push_back(a.data());
  return ParseWindowOptions(static_cast<int>(argv.size()), argv.data());
}

// Runs each job through a window session made with the options, as its worker
// runs them, and closes the session.
WindowSession::End RunThroughSession(const WindowOptions& options, const std::string& image,
                                     const std::vector<JobKind>& kinds) {
  WindowSession session(options);
  EXPECT_EQ(session.Problem(), "");
  const WorkerJobs jobs = session.Jobs();
  Worker worker(jobs);
  RecordingWindow window(image);
  for (const JobKind kind : kinds) {
    JobRequest request = window.Request();
    request.policy = jobs.policy;
    EXPECT_EQ(worker.Do(JobOf(kind), window, request), JobOutcome::kSucceeded) << window.Log();
  }
  return session.Finish();
}

TEST(WindowRecordsOptions, TheDatabaseNeedsAJournalAndNoPasswordOnTheCommandLine) {
  EXPECT_EQ(Parsed({"--no-journal", "--records", "Driver=x"}).error,
            "--records sends the journal's records: it cannot be used with --no-journal");
  EXPECT_EQ(Parsed({"--journal", "j.jsonl", "--no-journal"}).error,
            "--journal excludes --no-journal");
  EXPECT_EQ(Parsed({"--records"}).error, "--records needs a CONN");
  EXPECT_EQ(Parsed({"--journal", " "}).action, WindowOptions::Action::kUsageError);
  ImageFolder folder;
  WindowOptions withPassword =
      Parsed({"--simulate", "--journal", folder.Path("j.jsonl").string(), "--records",
              "Driver=PostgreSQL Unicode;Server=localhost;PWD=secret"});
  ASSERT_EQ(withPassword.error, "");
  WindowSession session(withPassword);
  EXPECT_NE(session.Problem().find("a password in the connection string is refused"),
            std::string::npos)
      << session.Problem();
  EXPECT_EQ(session.Problem().find("secret"), std::string::npos) << "the password was shown";
}

// A technician asks the history of a unit flashed from the window: its record
// names the unit as it was before the job, so the serial finds it; a replayed
// session, whose requests are the recording's alone, names none and still runs.
TEST(WindowRecords, AnUpdatesJournalRecordNamesTheUnitAsItWasBeforeTheJob) {
  ImageFolder folder;
  const std::string journal = folder.Path("journal.jsonl").string();
  const std::string image = folder.Write("dsp.bin", PatternBytes(3 * 512));
  RunThroughSession(Parsed({"--simulate", "--journal", journal}), image, {JobKind::kUpdateDsp});
  const JournalContents kept = ReadJournal(journal);
  ASSERT_EQ(kept.records.size(), 1u);
  const nlohmann::ordered_json& unit = kept.records[0].at("unit");
  ASSERT_TRUE(unit.is_object()) << kept.records[0].dump();
  EXPECT_EQ(unit.at("serial"), "A1B2C3");
  EXPECT_EQ(unit.at("hardware"), "0.2");
  EXPECT_EQ(unit.at("ui_build"), "2.0.1.7");
  // The device read is the one written, and the run's record says which.
  EXPECT_EQ(kept.records[0].at("slot"), "\\\\?\\sim#vela#0");
  EXPECT_EQ(kept.records[0].at("device").at("serial"), "A1B2C3");
  const std::optional<HistoryRow> row = HistoryRowOf(kept.records[0]);
  ASSERT_TRUE(row.has_value());
  HistoryFilter bySerial;
  bySerial.serial = "A1B2C3";
  EXPECT_TRUE(Matches(*row, bySerial));

  // The recorded update (4 blocks and 100 bytes): an identity read of the
  // window's own would be a request the recording does not hold.
  const std::string recorded = folder.Write("recorded.bin", PatternBytes(4 * 512 + 100));
  const std::string replayJournal = folder.Path("replayed.jsonl").string();
  WindowOptions replay = Parsed({"--journal", replayJournal});
  replay.tap.replayPath = std::string(VELA_RECORDINGS_DIR) + "/update-dsp.jsonl";
  RunThroughSession(replay, recorded, {JobKind::kUpdateDsp});
  const JournalContents replayed = ReadJournal(replayJournal);
  ASSERT_EQ(replayed.records.size(), 1u);
  EXPECT_TRUE(replayed.records[0].at("unit").is_null());
}

TEST(WindowRecords, AnUpdatesRecordReachesTheJournalAndTheLinesDatabaseOnce) {
  TestDatabase db;
  if (!db.Available()) GTEST_SKIP() << "no test cluster (VELA_TEST_PG_DIR)";
  ASSERT_EQ(db.Error(), "");
  ImageFolder folder;
  const std::string journal = folder.Path("journal.jsonl").string();
  const std::string image = folder.Write("dsp.bin", PatternBytes(3 * 512));
  WindowOptions options =
      Parsed({"--simulate", "--journal", journal, "--records", db.Connection()});
  ASSERT_EQ(options.error, "");
  // Detect keeps no record of a unit's history.
  const WindowSession::End end =
      RunThroughSession(options, image, {JobKind::kUpdateDsp, JobKind::kDetect});
  EXPECT_TRUE(end.lines.empty()) << end.lines.front();
  const JournalContents kept = ReadJournal(journal);
  ASSERT_EQ(kept.records.size(), 1u);
  EXPECT_EQ(kept.records[0].at("front_end"), "window");
  SqlResult result;
  std::unique_ptr<SqlConnection> sql = ConnectSql(db.Connection(), 10, result);
  ASSERT_TRUE(sql) << result.message;
  std::vector<SqlRow> rows;
  ASSERT_TRUE(sql->Execute("SELECT run_id, front_end, command FROM runs", {}, &rows).ok());
  ASSERT_EQ(rows.size(), 1u);
  // The driver shows a uuid in capitals.
  std::string runId = *rows[0][0];
  std::transform(runId.begin(), runId.end(), runId.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  EXPECT_EQ(runId, kept.records[0].at("run").get<std::string>());
  EXPECT_EQ(*rows[0][1], "window");
  EXPECT_EQ(*rows[0][2], "update-dsp");
}

}  // namespace
