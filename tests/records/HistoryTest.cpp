// The history of units: the rows made from journal records, the filters,
// newest first, the times --since takes, and the three ways of showing them.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "records/History.h"
#include "tests/support/ParamNames.h"

namespace {

using json = nlohmann::ordered_json;
using param_names::PrintTo;

// A whole journal record, in which only the run, time, station, serial and outcome vary. The
// device's own serial is null, so a row's serial can only come from the unit. The last line
// follows the outcome: anything other than "succeeded", "aborted" included, gets the error text.
json Record(const std::string& run, const std::string& time, const std::string& station,
            const std::string& serial, const std::string& outcome) {
  return json{{"run", run},
              {"command", "update-ui"},
              {"device", {{"path", nullptr}, {"serial", nullptr}}},
              {"image",
               {{"path", "/srv/fw/ui-2.0.vfw"},
                {"package", {{"version", "2.0.1.7"}, {"sequence", 7}, {"key_id", "AB12"}}}}},
              {"time", time},
              {"outcome", outcome},
              {"station", station},
              {"slot", "1-2"},
              {"unit", {{"serial", serial}}},
              {"last_line", outcome == "succeeded" ? "Restart to normal mode...Done."
                                                   : "Write firmware...Error!"}};
}

// The rows in journal order, oldest first, so a selection that merely kept the order would fail.
// The runs c and d share one time, which leaves their place in the journal to decide between them.
std::vector<HistoryRow> Rows() {
  std::vector<HistoryRow> rows;
  for (const json& r : {Record("a", "2027-01-03T09:00:00.000Z", "st1", "A1", "succeeded"),
                        Record("b", "2027-01-04T10:00:00.000Z", "st2", "B2", "failed"),
                        Record("c", "2027-01-04T11:00:00.000Z", "st1", "A1", "failed"),
                        Record("d", "2027-01-04T11:00:00.000Z", "st2", "A1", "succeeded")}) {
    // The result is optional and is dereferenced unchecked: it is empty for a record without a
    // run, and each of these has one.
    rows.push_back(*HistoryRowOf(r));
  }
  return rows;
}

// The filter's fields are given by position: serial, since, station, result. An empty string or
// nullopt leaves that field out of the selection.
struct FilterCase {
  const char* name;
  HistoryFilter filter;
  std::vector<std::string> runs;  // newest first
};

class HistoryFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(HistoryFilterTest, SelectsTheMatchingRunsNewestFirst) {
  std::vector<std::string> runs;
  for (const HistoryRow& row : SelectHistory(Rows(), GetParam().filter)) runs.push_back(row.runId);
  EXPECT_EQ(runs, GetParam().runs);
}

// The time given for since is itself included: b, at exactly 10:00, stays and only a drops out.
// Fields combine, so A1 with "passed" gives d and a but not c, which is A1's failed run.
INSTANTIATE_TEST_SUITE_P(
    Filters, HistoryFilterTest,
    ::testing::Values(
        // Two runs in one millisecond: the later in the journal first.
        FilterCase{"all", {}, {"d", "c", "b", "a"}},
        FilterCase{"serial", {"A1", std::nullopt, "", ""}, {"d", "c", "a"}},
        FilterCase{"since", {"", "2027-01-04T10:00:00.000Z", "", ""}, {"d", "c", "b"}},
        FilterCase{"station", {"", std::nullopt, "st1", ""}, {"c", "a"}},
        FilterCase{"passed", {"A1", std::nullopt, "", "passed"}, {"d", "a"}},
        FilterCase{"failed", {"", std::nullopt, "st2", "failed"}, {"b"}},
        FilterCase{"none", {"Z9", std::nullopt, "", ""}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// An aborted run counts as failed. Without a package the image is the last part of its path, and
// without a unit the serial falls back to the device's.
TEST(HistoryRowTest, PackageOrFileNameAndTheResult) {
  const HistoryRow row = *HistoryRowOf(Record("a", "t", "st", "S", "aborted"));
  EXPECT_EQ(row.image, "package 2.0.1.7 (sequence 7)");
  EXPECT_EQ(row.result, "failed");
  EXPECT_EQ(row.job, "update-ui");
  json raw = Record("a", "t", "st", "", "succeeded");
  raw["image"] = {{"path", "/srv/fw/dsp.bin"}, {"package", nullptr}};
  raw["unit"] = nullptr;
  raw["device"]["serial"] = "FROM-DEVICE";
  const HistoryRow file = *HistoryRowOf(raw);
  EXPECT_EQ(file.image, "dsp.bin");
  EXPECT_EQ(file.result, "passed");
  EXPECT_EQ(file.serial, "FROM-DEVICE");
  // A record without a run, or one that is not an object, gives no row rather than a partly filled
  // one.
  EXPECT_FALSE(HistoryRowOf(json{{"no", "run"}}));
  EXPECT_FALSE(HistoryRowOf(json::array()));
}

// nullopt stands for a text that must be refused.
struct TimeCase {
  const char* given;
  std::optional<std::string> normalised;
};

// Shows a case in test output by its given text, quoted so that the empty one is visible.
void PrintTo(const TimeCase& c, std::ostream* os) {
  *os << '"' << c.given << '"';
}

class SinceTimeTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(SinceTimeTest, TakesADateOrATimeInUtc) {
  EXPECT_EQ(NormalisedTime(GetParam().given), GetParam().normalised);
}

// Missing parts are filled with zeros, so a bare date means midnight. Refused are unpadded
// numbers, a month 13, an hour 25, an hour without minutes and a fraction of one digit. Tests are
// named by index because the texts hold characters that a test name may not.
INSTANTIATE_TEST_SUITE_P(
    Times, SinceTimeTest,
    ::testing::Values(TimeCase{"2027-01-04", "2027-01-04T00:00:00.000Z"},
                      TimeCase{"2027-01-04T10:31", "2027-01-04T10:31:00.000Z"},
                      TimeCase{"2027-01-04 10:31:40", "2027-01-04T10:31:40.000Z"},
                      TimeCase{"2027-01-04T10:31:40.123Z", "2027-01-04T10:31:40.123Z"},
                      TimeCase{"2027-1-4", std::nullopt}, TimeCase{"2027-13-01", std::nullopt},
                      TimeCase{"2027-01-04T25:00", std::nullopt},
                      TimeCase{"2027-01-04T10", std::nullopt}, TimeCase{"yesterday", std::nullopt},
                      TimeCase{"", std::nullopt}, TimeCase{"2027-01-04T10:31:40.1", std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(HistoryShowTest, TableEscapesControlBytesCsvQuotesJsonParses) {
  // The comma and the quote are there for the CSV, the escape and newline below for the table.
  HistoryRow row = *HistoryRowOf(Record("a", "2027-01-04T10:00:00.000Z", "st,1", "A\"1", "failed"));
  row.lastLine = "line\x1b[2J\nforged";
  const std::string table = HistoryText({row});
  EXPECT_EQ(table.find('\x1b'), std::string::npos) << table;
  EXPECT_NE(table.find("line\\x1b[2J\\x0aforged"), std::string::npos) << table;
  EXPECT_EQ(table.back(), '\n');
  // The only newline ends the row, so a device's text cannot start a line that looks like another
  // row.
  EXPECT_EQ(table.find('\n'), table.size() - 1);

  // Unlike the table, the CSV keeps control bytes as they are: fields with a comma, quote or
  // newline are quoted, and a quote inside is doubled.
  const std::string csv = HistoryCsv({row});
  EXPECT_EQ(csv,
            "time,station,slot,serial,job,image,result,last_line,run\r\n"
            "2027-01-04T10:00:00.000Z,\"st,1\",1-2,\"A\"\"1\",update-ui,"
            "package 2.0.1.7 (sequence 7),failed,\"line\x1b[2J\nforged\",a\r\n");

  // One row makes one JSON document; parse would throw if a second line followed.
  const json parsed = json::parse(HistoryJsonLines({row}));
  EXPECT_EQ(parsed.at("serial"), "A\"1");
  EXPECT_EQ(parsed.at("result"), "failed");
  EXPECT_EQ(parsed.at("run"), "a");
}

}  // namespace
