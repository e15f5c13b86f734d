// The journal of the command line's updates, in process on the simulated
// device: one record a run, synced before the run ends, with the unit's
// identity; --no-journal; a journal that cannot be written stops the run
// before the device; history read back from the journal.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/CliApp.h"
#include "records/Journal.h"
#include "tests/bootloader/SimDevice.h"
#include "tests/support/CapturedStream.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/TextFile.h"

namespace {

using JournalJson = nlohmann::ordered_json;

class CliJournalTest : public ::testing::Test {
 protected:
  // What the stream got since the last call.
  static std::string Fresh(const CapturedStream& stream, std::size_t& seen) {
    const std::string text = stream.Text();
    const std::string fresh = text.substr(seen);
    seen = text.size();
    return fresh;
  }
  int Run(const CliOptions& options) {
    CliContext context;
    context.out = out.get();
    context.err = err.get();
    context.version = "9.8.7";
    context.defaultJournal = DefaultJournal();
    return RunCli(options, context);
  }
  // The history command's options (no job).
  static CliOptions HistoryOptions() {
    CliOptions o = Options(JobKind::kDetect);
    o.command = CliCommand::kHistory;
    return o;
  }
  static CliOptions Options(JobKind kind, std::string file = {}) {
    CliOptions o;
    o.action = CliOptions::Action::kRunJob;
    o.command = CliCommand::kJob;
    o.job = &JobOf(kind);
    o.file = std::move(file);
    o.quiet = true;
    o.stationName = "bench-1";
    return o;
  }
  std::string DefaultJournal() const { return (folder.Path("state") / "journal.jsonl").string(); }
  std::vector<JournalJson> Records(const std::string& path) const {
    const JournalContents contents = ReadJournal(path);
    EXPECT_TRUE(contents.problems.empty()) << contents.problems.front();
    return contents.records;
  }

  SimDevice device;
  ImageFolder folder;
  CapturedStream out;
  CapturedStream err;
};

TEST_F(CliJournalTest, AnUpdateLeavesOneRecordWithItsRunIdPlaceAndUnit) {
  CliOptions o = Options(JobKind::kUpdateDsp, folder.Write("abc.bin", {'a', 'b', 'c'}));
  o.logFile = folder.Path("runs.log").string();
  ASSERT_EQ(Run(o), 0) << err.Text();
  const std::vector<JournalJson> records = Records(DefaultJournal());
  ASSERT_EQ(records.size(), 1u);
  const JournalJson& r = records[0];
  EXPECT_EQ(r.at("record"), "journal");
  EXPECT_EQ(r.at("command"), "update-dsp");
  EXPECT_EQ(r.at("outcome"), "succeeded");
  EXPECT_EQ(r.at("exit_status"), 0);
  EXPECT_EQ(r.at("station"), "bench-1");
  EXPECT_EQ(r.at("front_end"), "cli");
  EXPECT_FALSE(r.at("slot").is_null());
  EXPECT_EQ(r.at("image").at("size"), 3);
  EXPECT_EQ(r.at("last_line"), "Restart to normal mode...Done.");
  // The unit as it was before the job: the simulated device's identity record.
  EXPECT_EQ(r.at("unit").at("serial"), "A1B2C3");
  EXPECT_EQ(r.at("unit").at("hardware"), "0.2");
  EXPECT_EQ(r.at("unit").at("dsp_build"), "1.2.3.4 d");
  EXPECT_EQ(r.at("unit").at("ui_build"), "2.0.1.7");
  // One run id: the run log's record and the journal's are the same run.
  const JournalContents log = ReadJournal(o.logFile);
  ASSERT_EQ(log.records.size(), 2u);
  EXPECT_EQ(log.records[1].at("run"), r.at("run"));
  EXPECT_EQ(r.at("run").get<std::string>().size(), 36u);
  // The log's end line is the journal's record but for the fields it adds.
  for (const auto& [key, value] : log.records[1].items()) {
    if (key != "record") {
      EXPECT_EQ(r.at(key), value) << key;
    }
  }
}

TEST_F(CliJournalTest, AFailedUpdateIsRecordedAndDetectIsNot) {
  ASSERT_EQ(Run(Options(JobKind::kDetect)), 0);
  EXPECT_FALSE(std::filesystem::exists(DefaultJournal()));
  ASSERT_EQ(Run(Options(JobKind::kUpdateUi, folder.Path("missing.bin").string())), 1);
  const std::vector<JournalJson> records = Records(DefaultJournal());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("outcome"), "failed");
  EXPECT_EQ(records[0].at("last_line"), "Check file selection...Error Open!");
}

TEST_F(CliJournalTest, JournalOptionChoosesTheFileAndNoJournalKeepsNone) {
  const std::string image = folder.Write("abc.bin", {'a', 'b', 'c'});
  CliOptions chosen = Options(JobKind::kUpdateDsp, image);
  chosen.journal = folder.Path("line.jsonl").string();
  ASSERT_EQ(Run(chosen), 0);
  EXPECT_EQ(Records(chosen.journal).size(), 1u);
  CliOptions none = Options(JobKind::kUpdateDsp, image);
  none.noJournal = true;
  ASSERT_EQ(Run(none), 0);
  EXPECT_FALSE(std::filesystem::exists(DefaultJournal()));
  EXPECT_EQ(Records(chosen.journal).size(), 1u);
}

TEST_F(CliJournalTest, AnUnwritableJournalRefusesTheRunBeforeTheDevice) {
  CliOptions o = Options(JobKind::kUpdateDsp, folder.Write("abc.bin", {'a'}));
  o.journal = folder.Path("").string();  // a folder: no file can be appended there
  EXPECT_EQ(Run(o), 2);
  EXPECT_EQ(err.Text().rfind("vela-manager-cli: cannot write the journal '" + o.journal + "': ", 0),
            0u)
      << err.Text();
  EXPECT_EQ(err.Text().find('\n'), err.Text().size() - 1);
  EXPECT_TRUE(device.sim.Transcript().empty());
}

TEST_F(CliJournalTest, HistoryFromTheJournalNewestFirstFilteredAsAsked) {
  const std::string image = folder.Write("abc.bin", {'a', 'b', 'c'});
  ASSERT_EQ(Run(Options(JobKind::kUpdateDsp, image)), 0);
  device.clock.Advance(60'000);
  ASSERT_EQ(Run(Options(JobKind::kUpdateUi, folder.Path("missing.bin").string())), 1);
  device.clock.Advance(60'000);
  ASSERT_EQ(Run(Options(JobKind::kUpdateUi, image)), 0);

  CliOptions history = HistoryOptions();
  history.serial = "A1B2C3";
  history.json = true;
  std::size_t outSeen = out.Text().size();
  std::size_t errSeen = err.Text().size();
  ASSERT_EQ(Run(history), 0) << err.Text();
  std::vector<JournalJson> rows;
  const std::string shown = Fresh(out, outSeen);
  for (const std::string& line : WholeLines(shown)) rows.push_back(JournalJson::parse(line));
  ASSERT_EQ(rows.size(), 3u) << shown;
  EXPECT_EQ(rows[0].at("job"), "update-ui");
  EXPECT_EQ(rows[0].at("result"), "passed");
  EXPECT_EQ(rows[1].at("result"), "failed");
  EXPECT_EQ(rows[2].at("job"), "update-dsp");
  EXPECT_GT(rows[0].at("time").get<std::string>(), rows[1].at("time").get<std::string>());
  EXPECT_EQ(rows[2].at("station"), "bench-1");
  EXPECT_EQ(rows[2].at("image"), "abc.bin");

  history.history.result = "failed";
  ASSERT_EQ(Run(history), 0);
  EXPECT_EQ(WholeLines(Fresh(out, outSeen)).size(), 1u);

  history.serial = "NOT-THERE";
  Fresh(err, errSeen);
  EXPECT_EQ(Run(history), 1);
  EXPECT_EQ(Fresh(out, outSeen), "");
  EXPECT_EQ(Fresh(err, errSeen), "vela-manager-cli: no recorded run matches\n");
}

// A serial of quotes, a backslash, an escape and full bytes, cut at its NUL as
// the device's record is read: kept as the bytes read (escaped, as the log
// shows it), and history finds the unit by that text.
TEST_F(CliJournalTest, AnOddSerialIsKeptAsReadAndFoundByHistory) {
  device.Firmware().SetDetails(
      BootloaderFirmware::DetailsWithSerial(std::string("Q\"'\\\x1b\xff\xff") + '\0' + "X"));
  ASSERT_EQ(Run(Options(JobKind::kUpdateDsp, folder.Write("abc.bin", {'a'}))), 0) << err.Text();
  const std::vector<JournalJson> records = Records(DefaultJournal());
  ASSERT_EQ(records.size(), 1u);
  const std::string shown = "Q\"'\\\\\\x1b\\xff\\xff";
  EXPECT_EQ(records[0].at("unit").at("serial"), shown);
  CliOptions history = HistoryOptions();
  history.serial = shown;
  std::size_t seen = out.Text().size();
  ASSERT_EQ(Run(history), 0) << err.Text();
  const std::string row = Fresh(out, seen);
  EXPECT_NE(row.find("  " + shown + "  update-dsp  abc.bin  passed  "), std::string::npos) << row;
  EXPECT_EQ(row.find('\x1b'), std::string::npos) << row;
}

}  // namespace
