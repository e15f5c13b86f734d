// The journal: records appended whole and read back, a torn or foreign line
// skipped with a word and the records around it kept, the record's fields
// made from the run record, device texts kept as the bytes read, run ids.

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "records/Journal.h"
#include "records/JournalRecord.h"
#include "runlog/RunId.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/TextFile.h"

namespace {

using json = nlohmann::ordered_json;

json EndLine(const std::string& run, const std::string& outcome) {
  return json{{"schema", 1},
              {"record", "end"},
              {"run", run},
              {"command", "update-dsp"},
              {"time", "2027-01-04T10:00:00.000Z"},
              {"log", json::array({json{{"time", "2027-01-04T10:00:00.000Z"},
                                        {"text", "Restart to normal mode...Done."}}})},
              {"outcome", outcome}};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

TEST(JournalTest, RecordsAppendedAreReadBackInOrderWithTheirEnds) {
  ImageFolder folder;
  // The folder is made on the way: a fresh user has no state folder yet.
  const std::string path = (folder.Path("state") / "vela-manager" / "journal.jsonl").string();
  ASSERT_TRUE(JournalWritable(path).ok);
  ASSERT_TRUE(AppendToJournal(path, EndLine("r1", "succeeded")).ok);
  ASSERT_TRUE(AppendToJournal(path, EndLine("r2", "failed")).ok);
  const JournalContents contents = ReadJournal(path);
  ASSERT_TRUE(contents.readable);
  EXPECT_TRUE(contents.problems.empty());
  ASSERT_EQ(contents.records.size(), 2u);
  EXPECT_EQ(contents.records[0].at("run"), "r1");
  EXPECT_EQ(contents.records[1].at("run"), "r2");
  ASSERT_EQ(contents.ends.size(), 2u);
  EXPECT_EQ(contents.ends[1], ReadWholeFile(path).size());
  // Read on from the first record's end: only the second.
  const JournalContents rest = ReadJournal(path, contents.ends[0]);
  ASSERT_EQ(rest.records.size(), 1u);
  EXPECT_EQ(rest.records[0].at("run"), "r2");
}

TEST(JournalTest, AMissingJournalIsEmptyAndAFolderInItsPlaceIsUnwritable) {
  ImageFolder folder;
  const JournalContents none = ReadJournal(folder.Path("none.jsonl").string());
  EXPECT_TRUE(none.readable);
  EXPECT_TRUE(none.records.empty());
  const AppendResult refused = JournalWritable(folder.Path("").string());
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.reason.empty());
}

// A power cut in the middle of a record leaves its line torn: while it is the
// last line it is left out (and not passed over); once a later record was
// appended after it, it is skipped with a word and the later record is read.
TEST(JournalTest, ATornLastLineIsLeftOutAndAfterTheNextAppendSkipped) {
  ImageFolder folder;
  const std::string path = folder.Path("journal.jsonl").string();
  ASSERT_TRUE(AppendToJournal(path, EndLine("r1", "succeeded")).ok);
  const std::string whole = ReadWholeFile(path);
  WriteBytes(path, whole + "{\"schema\":1,\"record\":\"journal\",\"run\":\"r2\",\"comm");

  const JournalContents torn = ReadJournal(path);
  ASSERT_EQ(torn.records.size(), 1u);
  ASSERT_EQ(torn.problems.size(), 1u);
  EXPECT_NE(torn.problems[0].find("last line is not a whole record"), std::string::npos);
  EXPECT_EQ(torn.skippedEnd, 0u);

  ASSERT_TRUE(AppendToJournal(path, EndLine("r3", "failed")).ok);
  const JournalContents after = ReadJournal(path);
  ASSERT_EQ(after.records.size(), 2u) << ReadWholeFile(path);
  EXPECT_EQ(after.records[0].at("run"), "r1");
  EXPECT_EQ(after.records[1].at("run"), "r3");
  ASSERT_EQ(after.problems.size(), 1u);
  EXPECT_NE(after.problems[0].find("line 2 is not a whole record"), std::string::npos)
      << after.problems[0];
  EXPECT_GT(after.skippedEnd, after.ends[0]);
}

TEST(JournalTest, LinesThatAreNotRecordsAreSkippedWithTheirNumbers) {
  ImageFolder folder;
  const std::string path = folder.Path("journal.jsonl").string();
  WriteBytes(path,
             "[1,2]\n\n{\"no\":\"run\"}\nnot json\n" + EndLine("r1", "succeeded").dump() + "\n");
  const JournalContents contents = ReadJournal(path);
  ASSERT_EQ(contents.records.size(), 1u);
  ASSERT_EQ(contents.problems.size(), 3u);
  EXPECT_NE(contents.problems[0].find("line 1 "), std::string::npos);
  EXPECT_NE(contents.problems[1].find("line 3 "), std::string::npos);
  EXPECT_NE(contents.problems[2].find("line 4 "), std::string::npos);
}

TEST(JournalRecordTest, TheRunRecordWithThePlaceAndTheUnitsIdentity) {
  DeviceDetails details;
  details.hwVersionMajor = 1;
  details.hwVersionMinor = 2;
  details.dspBuild = {1, 2, 3, 4};
  details.dspBuildKind = 0;
  details.hasUiFields = true;
  details.uiBuild = {2, 0, 1, 7};
  // Quotes, a backslash, an escape and eight full bytes: kept as the bytes read.
  details.serialNumber = std::string("A\"1\\\x1b[2J") + std::string(8, '\xff');
  details.deviceId = "VELA'BOOT";
  const json record = MakeJournalRecord(EndLine("r1", "succeeded"),
                                        {"line-2", "usb:1-2", "station", IdentityOf(details)});
  EXPECT_EQ(record.at("record"), "journal");
  EXPECT_EQ(record.at("run"), "r1");
  EXPECT_EQ(record.at("outcome"), "succeeded");
  EXPECT_EQ(record.at("station"), "line-2");
  EXPECT_EQ(record.at("slot"), "usb:1-2");
  EXPECT_EQ(record.at("front_end"), "station");
  EXPECT_EQ(record.at("last_line"), "Restart to normal mode...Done.");
  const json& unit = record.at("unit");
  EXPECT_EQ(unit.at("serial"), "A\"1\\\\\\x1b[2J\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff");
  EXPECT_EQ(unit.at("device_id"), "VELA'BOOT");
  EXPECT_EQ(unit.at("hardware"), "1.2");
  EXPECT_EQ(unit.at("dsp_build"), "1.2.3.4 r");
  EXPECT_EQ(unit.at("ui_build"), "2.0.1.7");

  // Appended and read back, the texts are the same: nothing was replaced.
  ImageFolder folder;
  const std::string path = folder.Path("journal.jsonl").string();
  ASSERT_TRUE(AppendToJournal(path, record).ok);
  const JournalContents contents = ReadJournal(path);
  ASSERT_EQ(contents.records.size(), 1u);
  EXPECT_EQ(contents.records[0], record);
}

TEST(JournalRecordTest, AUnitNotReadBeforeTheJobIsNull) {
  const json record = MakeJournalRecord(EndLine("r1", "failed"), {"s", "", "cli", std::nullopt});
  EXPECT_TRUE(record.at("unit").is_null());
  EXPECT_TRUE(record.at("slot").is_null());
  EXPECT_EQ(StationName("given"), "given");
  EXPECT_FALSE(StationName("").empty());
}

TEST(RunIdTest, RandomUuidsOfVersionFourThatDoNotRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = NewRunId();
    ASSERT_TRUE(IsRunId(id)) << id;
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    EXPECT_TRUE(seen.insert(id).second) << id;
  }
  EXPECT_FALSE(IsRunId("1b4e28ba-2fa1-41d2-883f-0016d3cca42"));
  EXPECT_FALSE(IsRunId("1b4e28ba-2fa1-41d2-883f-0016d3cca42G"));
  EXPECT_FALSE(IsRunId("1b4e28ba2fa1-41d2-883f-0016d3cca4270"));
}

}  // namespace
