// The journal of the program itself: every station unit's record, the user's
// own journal by default, a torn line left by a crash, and history read back.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/ChildProcess.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/TextFile.h"

namespace {

// Starts the built command-line program as a child process and checks, from outside, its exit
// status, its two output streams and the journal file it leaves on disk. A typical test runs an
// update with RunProgram, reads the file back with JournalLines, then runs the program again with
// the history command on the same file, so writing and reading are checked apart. Runs within a
// test share one journal and each update appends to it, so their order decides the expected counts
// and line numbers. The table of usage errors at the end needs no files.
ChildResult RunProgram(const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}) {
  ChildOptions options;
  options.env = env;
  return RunChild(VELA_CLI_PATH, args, options);
}

// Parses without exceptions: a line that is not JSON becomes a discarded value in its place, so
// the vector's size is the file's line count. A file that cannot be opened gives an empty vector,
// which shows up as a wrong size in the caller.
std::vector<nlohmann::json> JournalLines(const std::string& path) {
  std::vector<nlohmann::json> records;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    records.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return records;
}

class CliJournalProcessTest : public ::testing::Test {
 protected:
  // Writes 3 * 512 = 1536 bytes of pattern. The base name matters: the history row is expected to
  // show dsp.bin, not the whole path.
  std::string Image() { return folder.Write("dsp.bin", PatternBytes(3 * 512)); }
  ImageFolder folder;
};

TEST_F(CliJournalProcessTest, EveryStationUnitIsRecordedOnceWithItsSlotAndIdentity) {
  const std::string journal = folder.Path("line.jsonl").string();
  const ChildResult r = RunProgram({"--simulate", "--journal", journal, "--station-name", "st-A",
                                    "station", "--dsp", Image(), "--once"},
                                   {"VELA_SIM_DEVICES=3"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<nlohmann::json> records = JournalLines(journal);
  ASSERT_EQ(records.size(), 3u) << ReadWholeFile(journal);
  // Sets drop duplicates, so three records and a set of size 3 together prove that no two units
  // share a run id, slot or serial.
  std::set<std::string> runs, slots, serials;
  for (const nlohmann::json& record : records) {
    // Must come before the at() calls, which throw on a discarded value and would hide the
    // journal's text from the failure message.
    ASSERT_TRUE(record.is_object()) << ReadWholeFile(journal);
    EXPECT_EQ(record.at("outcome"), "succeeded");
    EXPECT_EQ(record.at("station"), "st-A");
    EXPECT_EQ(record.at("front_end"), "station");
    EXPECT_EQ(record.at("command"), "update-dsp");
    EXPECT_EQ(record.at("unit").at("dsp_build"), "1.2.3.4 d");
    runs.insert(record.at("run"));
    slots.insert(record.at("slot"));
    serials.insert(record.at("unit").at("serial"));
  }
  EXPECT_EQ(runs.size(), 3u);
  EXPECT_EQ(slots.size(), 3u);
  EXPECT_EQ(serials, (std::set<std::string>{"A1B2C3", "SIM0002", "SIM0003"}));

  const ChildResult history = RunProgram(
      {"--journal", journal, "history", "--serial", "SIM0002", "--station", "st-A", "--csv"});
  ASSERT_EQ(history.status, 0) << history.err;
  const std::vector<std::string> rows = WholeLines(history.out);
  // The CSV header and the one matching unit; the other two units' records are filtered out by
  // serial.
  ASSERT_EQ(rows.size(), 2u) << history.out;
  EXPECT_EQ(rows[0].rfind("time,station,slot,serial,", 0), 0u);
  EXPECT_NE(rows[1].find(",st-A,"), std::string::npos) << rows[1];
  // The journal's outcome "succeeded" is shown by history as "passed".
  EXPECT_NE(rows[1].find(",SIM0002,update-dsp,dsp.bin,passed,"), std::string::npos) << rows[1];
}

TEST_F(CliJournalProcessTest, TheUsersOwnJournalByDefaultAndNoneWithNoJournal) {
  const std::string state = folder.Path("state").string();
  const std::string image = Image();
  // Points the default journal into the test's folder, so the runs below do not write to the
  // journal of whoever runs the tests.
  const std::string env = "XDG_STATE_HOME=" + state;
  ASSERT_EQ(RunProgram({"--simulate", "--quiet", "update-dsp", image}, {env}).status, 0);
  // Runs with the same environment as the update before it, so a count of 1 below shows that this
  // run added nothing.
  ASSERT_EQ(
      RunProgram({"--simulate", "--quiet", "--no-journal", "update-dsp", image}, {env}).status, 0);
  const std::string journal = state + "/vela-manager/journal.jsonl";
  EXPECT_EQ(JournalLines(journal).size(), 1u) << ReadWholeFile(journal);
  const ChildResult both = RunProgram({"--journal", journal, "--no-journal", "history"}, {env});
  EXPECT_EQ(both.status, 2);
  EXPECT_NE(both.err.find("--journal excludes --no-journal"), std::string::npos) << both.err;
}

// A crash in the middle of an append leaves a torn last line: the next run's
// record starts on a line of its own, and history shows every whole record
// and says which line it skipped.
TEST_F(CliJournalProcessTest, ATornLineFromACrashLosesNoOtherRecord) {
  const std::string journal = folder.Path("line.jsonl").string();
  const std::string image = Image();
  ASSERT_EQ(RunProgram({"--simulate", "--quiet", "--journal", journal, "update-dsp", image}).status,
            0);
  {
    // The inner scope closes the stream, which flushes the torn text to the file before the next
    // run opens it.
    std::ofstream torn(journal, std::ios::binary | std::ios::app);
    // Cut inside a string and without a newline: a record appended straight after it would be
    // joined to this text and lost with it.
    torn << "{\"schema\":1,\"record\":\"journal\",\"run\":\"";
  }
  ASSERT_EQ(RunProgram({"--simulate", "--quiet", "--journal", journal, "update-ui", image}).status,
            0);
  const ChildResult history = RunProgram({"--journal", journal, "history"});
  ASSERT_EQ(history.status, 0) << history.err;
  const std::vector<std::string> rows = WholeLines(history.out);
  ASSERT_EQ(rows.size(), 2u) << history.out;
  // Newest first, so the run made after the tear heads the list.
  EXPECT_NE(rows[0].find("update-ui"), std::string::npos);
  EXPECT_NE(rows[1].find("update-dsp"), std::string::npos);
  // Counted in lines of the file: 1 is the update-dsp record, 2 the torn text, 3 the update-ui
  // record.
  EXPECT_NE(history.err.find("line 2 is not a whole record"), std::string::npos) << history.err;
}

struct HistoryUsageCase {
  const char* name;
  std::vector<std::string> args;
  // Looked for anywhere in the error output, so a row may give only the telling part of the
  // message.
  const char* reason;
};

class HistoryUsageTest : public ::testing::TestWithParam<HistoryUsageCase> {};

TEST_P(HistoryUsageTest, ExitTwoWithTheReason) {
  const ChildResult r = RunProgram(GetParam().args);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(GetParam().reason), std::string::npos) << r.err;
  // Nothing may reach standard output on a usage error, so a script reading it never takes a
  // message for a history row.
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryUsageTest,
    ::testing::Values(
        HistoryUsageCase{"since", {"history", "--since", "last week"}, "--since needs a TIME"},
        HistoryUsageCase{"result", {"history", "--result", "maybe"}, "--result"},
        HistoryUsageCase{"csvjson", {"--json", "history", "--csv"}, "--csv excludes --json"},
        HistoryUsageCase{"nojournal", {"--no-journal", "history"}, "no journal to read"},
        HistoryUsageCase{"sync", {"records", "sync"}, "needs the line's database"},
        HistoryUsageCase{"action", {"--records", "x", "records", "push"}, "push"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
