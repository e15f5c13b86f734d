// The command line: what each argument list asks for, and the one-line reason
// of every usage error.

#include <gtest/gtest.h>

#include "cli/CliOptions.h"
#include "jobs/CommandMailbox.h"
#include "tests/support/ParamNames.h"

namespace {

using param_names::PrintTo;

struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  CliOptions::Action action;
  std::uint8_t command;
  std::string file;
  bool simulate;
  std::string error;
};

class CliOptionsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CliOptionsTest, Parses) {
  const ParseCase& c = GetParam();
  const CliOptions o = ParseCliOptions(c.args);
  EXPECT_EQ(o.action, c.action);
  EXPECT_EQ(o.error, c.error);
  if (c.action == CliOptions::Action::kRunJob) {
    EXPECT_EQ(o.command, c.command);
    EXPECT_EQ(o.file, c.file);
    EXPECT_EQ(o.simulate, c.simulate);
  }
}

using A = CliOptions::Action;

INSTANTIATE_TEST_SUITE_P(
    Cases, CliOptionsTest,
    ::testing::Values(
        ParseCase{"Detect", {"detect"}, A::kRunJob, cmdDetect, "", false, ""},
        ParseCase{"SimulatedDetect", {"--simulate", "detect"}, A::kRunJob, cmdDetect, "", true, ""},
        ParseCase{
            "OptionAfterCommand", {"detect", "--simulate"}, A::kRunJob, cmdDetect, "", true, ""},
        ParseCase{
            "UpdateDsp", {"update-dsp", "a.bin"}, A::kRunJob, cmdUpdateDsp, "a.bin", false, ""},
        ParseCase{"UpdateUi",
                  {"--simulate", "update-ui", "b.bin"},
                  A::kRunJob,
                  cmdUpdateUi,
                  "b.bin",
                  true,
                  ""},
        ParseCase{"DashFileName", {"update-ui", "-"}, A::kRunJob, cmdUpdateUi, "-", false, ""},
        ParseCase{"FileAfterOptionsEnd",
                  {"update-ui", "--", "-x.bin"},
                  A::kRunJob,
                  cmdUpdateUi,
                  "-x.bin",
                  false,
                  ""},
        ParseCase{"OptionsEndThenCommand",
                  {"--simulate", "--", "detect"},
                  A::kRunJob,
                  cmdDetect,
                  "",
                  true,
                  ""},
        ParseCase{"Help", {"--help"}, A::kHelp, 0, "", false, ""},
        ParseCase{"ShortHelpWins", {"detect", "-h"}, A::kHelp, 0, "", false, ""},
        ParseCase{"Version", {"--version"}, A::kVersion, 0, "", false, ""},
        ParseCase{"Nothing", {}, A::kUsageError, 0, "", false, "no command given"},
        ParseCase{"OnlySimulate", {"--simulate"}, A::kUsageError, 0, "", false, "no command given"},
        ParseCase{
            "UnknownCommand", {"flash"}, A::kUsageError, 0, "", false, "unknown command 'flash'"},
        ParseCase{"UnknownOption",
                  {"--fast", "detect"},
                  A::kUsageError,
                  0,
                  "",
                  false,
                  "unknown option '--fast'"},
        ParseCase{
            "MissingFile", {"update-dsp"}, A::kUsageError, 0, "", false, "update-dsp needs a FILE"},
        ParseCase{"ExtraArgument",
                  {"detect", "x"},
                  A::kUsageError,
                  0,
                  "",
                  false,
                  "unexpected argument 'x'"},
        ParseCase{"TwoFiles",
                  {"update-ui", "a", "b"},
                  A::kUsageError,
                  0,
                  "",
                  false,
                  "unexpected argument 'b'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliUsageText, NamesEveryCommandAndTheExitStatuses) {
  const std::string usage = CliUsage();
  for (const char* word :
       {"detect", "update-dsp FILE", "update-ui FILE", "--simulate", "--help", "--version",
        "Exit status", "--record REC", "--replay REC", "--replay-timing"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
}

struct TapCase {
  const char* name;
  std::vector<std::string> args;
  std::string record;
  std::string replay;
  bool timing;
  std::string error;  // empty: the job runs
};

class CliRecordingOptions : public ::testing::TestWithParam<TapCase> {};

TEST_P(CliRecordingOptions, Parse) {
  const TapCase& c = GetParam();
  const CliOptions o = ParseCliOptions(c.args);
  EXPECT_EQ(o.error, c.error);
  EXPECT_EQ(o.action, c.error.empty() ? A::kRunJob : A::kUsageError);
  if (!c.error.empty()) return;
  EXPECT_EQ(o.record, c.record);
  EXPECT_EQ(o.replay, c.replay);
  EXPECT_EQ(o.replayTiming, c.timing);
  EXPECT_EQ(o.command, cmdUpdateDsp);
  EXPECT_EQ(o.file, "fw.bin");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliRecordingOptions,
    ::testing::Values(
        TapCase{
            "Record", {"--record", "r.jsonl", "update-dsp", "fw.bin"}, "r.jsonl", "", false, ""},
        TapCase{"RecordTheSimulator",
                {"--simulate", "update-dsp", "--record", "r.jsonl", "fw.bin"},
                "r.jsonl",
                "",
                false,
                ""},
        TapCase{
            "Replay", {"update-dsp", "fw.bin", "--replay", "r.jsonl"}, "", "r.jsonl", false, ""},
        TapCase{"ReplayWithTiming",
                {"--replay-timing", "--replay", "r.jsonl", "update-dsp", "fw.bin"},
                "",
                "r.jsonl",
                true,
                ""},
        TapCase{"RecordingNamedLikeAnOption",
                {"--record", "--simulate", "update-dsp", "fw.bin"},
                "--simulate",
                "",
                false,
                ""},
        TapCase{"RecordWithoutFile",
                {"update-dsp", "fw.bin", "--record"},
                "",
                "",
                false,
                "--record needs a FILE"},
        TapCase{"ReplayWithoutFile",
                {"update-dsp", "fw.bin", "--replay"},
                "",
                "",
                false,
                "--replay needs a FILE"},
        TapCase{"RecordAndReplay",
                {"--record", "a", "--replay", "b", "update-dsp", "fw.bin"},
                "",
                "",
                false,
                "--record and --replay cannot be used together"},
        TapCase{"ReplayTheSimulator",
                {"--simulate", "--replay", "b", "update-dsp", "fw.bin"},
                "",
                "",
                false,
                "--replay and --simulate cannot be used together"},
        TapCase{"TimingWithoutReplay",
                {"--replay-timing", "update-dsp", "fw.bin"},
                "",
                "",
                false,
                "--replay-timing needs --replay"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
