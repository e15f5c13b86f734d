// The window program's command line.
#include "app/win32/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ParamNames.h"

namespace {

using param_names::PrintTo;

// One row of the table. Both action and simulate are compared for every row, usage errors
// included, so a row has to state what simulate holds even when the line is refused.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;  // after the program's name
  CommandLine::Action action;
  bool simulate;
  const char* textHolds;  // a piece of the text, or "" when there is none
};

class CommandLineTable : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTable, Parses) {
  const CommandLineCase& c = GetParam();
  std::vector<std::string> args{"vela-manager.exe"};
  // The program's name goes in front, as in a real argument list, so the rows hold only what
  // follows it.
  args.insert(args.end(), c.args.begin(), c.args.end());
  const CommandLine line = ParseCommandLine(args, "0.3.0");
  EXPECT_EQ(line.action, c.action);
  EXPECT_EQ(line.device.simulate, c.simulate);
  // An empty piece needs its own branch: find("") succeeds at position 0 in any string, so the
  // search would pass whatever the text said.
  if (*c.textHolds == '\0') {
    EXPECT_EQ(line.text, "");
  } else {
    EXPECT_NE(line.text.find(c.textHolds), std::string::npos) << line.text;
  }
}

// Some rows settle which option counts: "HelpWins" expects simulate to be false although
// --simulate comes before --help, while "ReplayWithSimulate" expects it to be true beside the
// usage error.
const CommandLineCase kCases[] = {
    {"NoArguments", {}, CommandLine::Action::kRunWindow, false, ""},
    {"Simulate", {"--simulate"}, CommandLine::Action::kRunWindow, true, ""},
    {"Help", {"--help"}, CommandLine::Action::kHelp, false, "--simulate"},
    {"ShortHelp", {"-h"}, CommandLine::Action::kHelp, false, "--replay"},
    {"HelpWins", {"--simulate", "--help"}, CommandLine::Action::kHelp, false, "--version"},
    {"Version", {"--version"}, CommandLine::Action::kVersion, false, "vela-manager 0.3.0\n"},
    {"UnknownOption", {"--frobnicate"}, CommandLine::Action::kUsageError, false, "frobnicate"},
    {"UnknownShortOption", {"-x"}, CommandLine::Action::kUsageError, false, "-x"},
    {"StrayArgument", {"image.bin"}, CommandLine::Action::kUsageError, false, "image.bin"},
    {"RecordNeedsAFile", {"--record"}, CommandLine::Action::kUsageError, false, "record"},
    {"RecordAndReplay",
     {"--record", "a.rec", "--replay", "b.rec"},
     CommandLine::Action::kUsageError,
     false,
     "cannot be used together"},
    {"ReplayWithSimulate",
     {"--simulate", "--replay", "b.rec"},
     CommandLine::Action::kUsageError,
     true,
     "--simulate"},
    {"TimingWithoutReplay",
     {"--replay-timing"},
     CommandLine::Action::kUsageError,
     false,
     "--replay-timing needs --replay"},
    {"Record", {"--simulate", "--record", "a.rec"}, CommandLine::Action::kRunWindow, true, ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CommandLineCase>& info) {
                           // The name becomes part of the test's name, so it has to be unique in
                           // the table and made of letters and digits.
                           return std::string(info.param.name);
                         });

// The table compares simulate but not the tap's fields, so the paths are checked here.
// --replay-timing is accepted because --replay comes with it; alone it is the usage error of
// "TimingWithoutReplay".
TEST(CommandLine, RecordAndReplayReachTheDeviceChoice) {
  const CommandLine record =
      ParseCommandLine({"vela-manager.exe", "--simulate", "--record", "a.rec"}, "0.3.0");
  EXPECT_EQ(record.device.tap.recordPath, "a.rec");
  const CommandLine replay =
      ParseCommandLine({"vela-manager.exe", "--replay", "b.rec", "--replay-timing"}, "0.3.0");
  EXPECT_EQ(replay.action, CommandLine::Action::kRunWindow);
  EXPECT_EQ(replay.device.tap.replayPath, "b.rec");
  EXPECT_TRUE(replay.device.tap.replayTiming);
}

}  // namespace
