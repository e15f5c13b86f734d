// The window's journal and the line's database, as its session wires them
// around the worker's runs (no toolkit: the session is the same for both
// skins): each update's record goes to the journal, then from there to the
// database, once; the start options that would leave the database without
// its records, or put a password on the command line, keep the window shut.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "app/WindowOptions.h"
#include "app/WindowSession.h"
#include "jobs/JobTable.h"
#include "jobs/Worker.h"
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
  {
    WindowSession session(options);
    ASSERT_EQ(session.Problem(), "");
    const WorkerJobs jobs = session.Jobs();
    Worker worker(jobs);
    RecordingWindow window(image);
    JobRequest request = window.Request();
    request.policy = jobs.policy;
    ASSERT_EQ(worker.Do(JobOf(JobKind::kUpdateDsp), window, request), JobOutcome::kSucceeded)
        << window.Log();
    // Detect keeps no record of a unit's history.
    ASSERT_EQ(worker.Do(JobOf(JobKind::kDetect), window), JobOutcome::kSucceeded);
    const WindowSession::End end = session.Finish();
    EXPECT_TRUE(end.lines.empty()) << end.lines.front();
  }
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
