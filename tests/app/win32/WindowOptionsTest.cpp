// The window program's command line.
#include "app/win32/WindowOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ParamNames.h"

namespace {

using param_names::PrintTo;

struct OptionsCase {
  const char* name;
  std::vector<std::string> args;
  WindowOptions::Action action;
  bool simulate;
  // The text must hold this piece somewhere; the empty string asks for no text at all.
  const char* textHolds;  // a piece of the text, or "" when there is none
};

class WindowOptionsTable : public ::testing::TestWithParam<OptionsCase> {};

// Runs the parser once per table row and compares the three results a caller acts on. The version
// passed in, 0.3.0, is the one the Version row expects back in its text.
TEST_P(WindowOptionsTable, Parses) {
  const OptionsCase& c = GetParam();
  const WindowOptions options = ParseWindowOptions(c.args, "0.3.0");
  EXPECT_EQ(options.action, c.action);
  EXPECT_EQ(options.simulate, c.simulate);
  // The empty case needs its own check: find("") succeeds at position 0 of whatever text there is,
  // so it would prove nothing.
  if (*c.textHolds == '\0') {
    EXPECT_EQ(options.text, "");
  } else {
    EXPECT_NE(options.text.find(c.textHolds), std::string::npos) << options.text;
  }
}

// HelpWins shows that the action and the simulate flag are independent: --help decides the action,
// yet the earlier --simulate still sets the flag.
const OptionsCase kCases[] = {
    {"NoArguments", {}, WindowOptions::Action::kRunWindow, false, ""},
    {"Simulate", {"--simulate"}, WindowOptions::Action::kRunWindow, true, ""},
    {"Help", {"--help"}, WindowOptions::Action::kHelp, false, "--simulate"},
    {"ShortHelp", {"-h"}, WindowOptions::Action::kHelp, false, "--version"},
    {"HelpWins", {"--simulate", "--help"}, WindowOptions::Action::kHelp, true, "--help"},
    {"Version", {"--version"}, WindowOptions::Action::kVersion, false, "vela-manager 0.3.0\n"},
    {"UnknownOption", {"--frobnicate"}, WindowOptions::Action::kUsageError, false, "frobnicate"},
    {"StrayArgument", {"image.bin"}, WindowOptions::Action::kUsageError, false, "image.bin"},
    {"UnknownShortOption", {"-x"}, WindowOptions::Action::kUsageError, false, "-x"},
};

INSTANTIATE_TEST_SUITE_P(Cases, WindowOptionsTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OptionsCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
