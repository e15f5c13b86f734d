// What the window program is started with: the recording options it reads,
// the reasons it refuses them, and that a window given options it cannot use
// or a recording it cannot read says why and never opens.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "app/WindowOptions.h"
#include "app/WindowPolicy.h"
#include "app/qt/ProgramEntry.h"
#include "jobs/UpdatePolicy.h"
#include "tests/support/PackageMaker.h"
#include "tests/support/ParamNames.h"

namespace {

using param_names::PrintTo;

// argv as a program gets it.
class Arguments {
 public:
  // The program name goes in before any pointer is taken, because inserting moves the strings and
  // would leave earlier pointers dangling.
  explicit Arguments(std::vector<std::string> words) : words_(std::move(words)) {
    words_.insert(words_.begin(), "vela-manager");
    for (std::string& w : words_) pointers_.push_back(w.data());
    // C and C++ promise a null pointer after the last argument. It is not counted: for one word
    // such as "--log", argc is 2 and the array holds three pointers.
    pointers_.push_back(nullptr);
    argc_ = static_cast<int>(words_.size());
  }
  // Handed out by reference because QApplication takes argc that way and expects it, like argv, to
  // stay valid for as long as it lives.
  int& argc() { return argc_; }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  // These point into words_ of the same object, so the words must not change after construction,
  // and the object has to outlive whatever was given its argv.
  std::vector<char*> pointers_;
  int argc_ = 0;
};

// One command line and what parsing has to give. When error is not empty, the fields between args
// and error are not compared.
struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  bool simulate;
  std::string record;
  std::string replay;
  bool timing;
  std::string error;
};

class WindowOptionsTable : public ::testing::TestWithParam<OptionCase> {};

TEST_P(WindowOptionsTable, Parse) {
  const OptionCase& c = GetParam();
  Arguments args(c.args);
  const WindowOptions o = ParseWindowOptions(args.argc(), args.argv());
  EXPECT_EQ(o.error, c.error);
  // After an error only the message counts; the other options are not looked at.
  if (!c.error.empty()) return;
  EXPECT_EQ(o.simulate, c.simulate);
  EXPECT_EQ(o.tap.recordPath, c.record);
  EXPECT_EQ(o.tap.replayPath, c.replay);
  EXPECT_EQ(o.tap.replayTiming, c.timing);
  EXPECT_EQ(o.tap.header.program, "vela-manager");
  // The recording's header keeps the arguments as typed, without the program name, which has a
  // field of its own.
  EXPECT_EQ(o.tap.header.command, c.args);
}

TEST(WindowLogOption, NamesTheRunLogFile) {
  Arguments args({"--simulate", "--log", "runs.log"});
  const WindowOptions o = ParseWindowOptions(args.argc(), args.argv());
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.action, WindowOptions::Action::kOpenWindow);
  EXPECT_EQ(o.logFile, "runs.log");
  EXPECT_TRUE(o.simulate);
  Arguments missing({"--log"});
  EXPECT_EQ(ParseWindowOptions(missing.argc(), missing.argv()).error, "--log needs a FILE");
  // Without the option the log file is empty, not a default name.
  Arguments none({});
  EXPECT_EQ(ParseWindowOptions(none.argc(), none.argv()).logFile, "");
}

// Reads the policy three times against one settings file: with a good key from each source, with
// two different keys that share an id, and with both sources unusable. The file is rewritten
// before the third reading, so the order of the steps matters.
TEST(WindowPackagePolicy, StartOptionsAndSettingsSetIt) {
  Arguments args({"--require-signed", "--trusted-key", "a.pub", "--trusted-key", "b.pub"});
  WindowOptions o = ParseWindowOptions(args.argc(), args.argv());
  EXPECT_EQ(o.error, "");
  EXPECT_TRUE(o.requireSigned);
  // The option may be repeated; the keys are collected in the order given, and the last one does
  // not replace the others.
  EXPECT_EQ(o.trustedKeys, (std::vector<std::string>{"a.pub", "b.pub"}));
  Arguments missing({"--trusted-key"});
  EXPECT_EQ(ParseWindowOptions(missing.argc(), missing.argv()).error, "--trusted-key needs a PUB");

  // The process id keeps runs at the same time apart.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vela-policy-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const TestKey own = MakeTestKey();
  const TestKey given = MakeTestKey();
  // Each unnamed stream closes at the end of its statement, so the key files are complete before
  // the policy is read.
  std::ofstream(folder / "own.pub") << MinisignPublicKeyFile(own.pub);
  std::ofstream(folder / "given.pub") << MinisignPublicKeyFile(given.pub);
  const std::string settings = (folder / "VelaManager.ini").string();
  std::ofstream(settings) << "[Packages]\nTrustedKey=" << (folder / "own.pub").string()
                          << "\nRequireSigned=1\n";

  // Starts from fresh options, because the parsed ones had requireSigned set and would hide
  // whether the settings file sets it.
  o = WindowOptions{};
  o.trustedKeys = {(folder / "given.pub").string()};
  WindowPolicy read = ReadWindowPolicy(o, settings);
  EXPECT_TRUE(read.problems.fromOptions.empty());
  EXPECT_TRUE(read.problems.fromSettings.empty());
  const UpdatePolicy& policy = read.policy;
  EXPECT_TRUE(policy.requireSigned) << "from the settings";
  // Keys from the settings come first and those from the options are added after them; neither
  // source replaces the other.
  ASSERT_EQ(policy.trustedKeys.size(), 2u);
  EXPECT_EQ(policy.trustedKeys[0].id, own.pub.id);
  EXPECT_EQ(policy.trustedKeys[1].id, given.pub.id);

  // A key given with the id of the settings' key, but another key: refused,
  // never trusted in the place of the other one.
  TestKey clash = MakeTestKey();
  // Same id, different key: this is what sets the case apart from the same key given twice.
  clash.pub.id = own.pub.id;
  std::ofstream(folder / "clash.pub") << MinisignPublicKeyFile(clash.pub);
  o.trustedKeys = {(folder / "clash.pub").string()};
  read = ReadWindowPolicy(o, settings);
  // Asserted because the next check reads the first entry.
  ASSERT_EQ(read.problems.fromOptions.size(), 1u);
  EXPECT_NE(read.problems.fromOptions[0].find("is also that of another key"), std::string::npos)
      << read.problems.fromOptions[0];
  // The key from the settings stays alone in the list, and comparing key bytes instead of the id
  // shows which of the two was kept.
  ASSERT_EQ(read.policy.trustedKeys.size(), 1u);
  EXPECT_EQ(read.policy.trustedKeys[0].key, own.pub.key);

  // Opening the file again truncates it, so the RequireSigned line is gone, and the check for
  // requireSigned below expects false.
  std::ofstream(settings) << "[Packages]\nTrustedKey=" << (folder / "missing.pub").string() << "\n";
  o.trustedKeys = {settings};  // not a key
  read = ReadWindowPolicy(o, settings);
  // Each problem is listed under the source it came from, so the unusable option and the missing
  // file in the settings are counted apart.
  EXPECT_EQ(read.problems.fromOptions.size(), 1u);
  EXPECT_EQ(read.problems.fromSettings.size(), 1u);
  EXPECT_FALSE(read.policy.requireSigned);
  // Neither key could be read, so the list is empty; an unusable key is reported and not added.
  EXPECT_TRUE(read.policy.trustedKeys.empty());
  std::filesystem::remove_all(folder);
}

// The window's options that take a value refuse an empty or blank one, as the
// command line's do, before anything is opened.
class WindowBlankValueTest : public ::testing::TestWithParam<std::tuple<const char*, const char*>> {
};

TEST_P(WindowBlankValueTest, RefusedNamingTheOption) {
  const auto [option, value] = GetParam();
  // The value is a word of its own, so an empty one still reaches the parser as an argument and
  // differs from a missing one, which gives the "needs a" message.
  Arguments args({"--simulate", option, value});
  const WindowOptions o = ParseWindowOptions(args.argc(), args.argv());
  // Checks the action as well as the text, since the action is what keeps the window from opening.
  EXPECT_EQ(o.action, WindowOptions::Action::kUsageError);
  EXPECT_EQ(o.error, std::string(option) + ": the value is empty or blank");
}

// Combine pairs each of the four options with each of the three blank values, which makes twelve
// tests.
INSTANTIATE_TEST_SUITE_P(Values, WindowBlankValueTest,
                         ::testing::Combine(::testing::Values("--log", "--record", "--replay",
                                                              "--trusted-key"),
                                            ::testing::Values("", " ", "\t\n")),
                         [](const auto& info) {
                           // Skips the two leading dashes. Test names may not hold a dash, so
                           // "--trusted-key" becomes "trusted_key", and the index keeps the three
                           // values of one option apart: the first test is "log_0".
                           std::string name = std::get<0>(info.param) + 2;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name + "_" + std::to_string(info.index);
                         });

// The columns are name, arguments, simulate, record path, replay path, timing and error. Options
// that exclude or need each other are refused by the parser itself, before a file is touched.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowOptionsTable,
    ::testing::Values(
        OptionCase{"Nothing", {}, false, "", "", false, ""},
        OptionCase{"ToolkitOptionsRefused",
                   {"-platform", "offscreen"},
                   false,
                   "",
                   "",
                   false,
                   "unknown option '-platform'"},
        OptionCase{"RecordTheSimulator",
                   {"--simulate", "--record", "r.jsonl"},
                   true,
                   "r.jsonl",
                   "",
                   false,
                   ""},
        OptionCase{"ReplayWithTiming",
                   {"--replay", "r.jsonl", "--replay-timing"},
                   false,
                   "",
                   "r.jsonl",
                   true,
                   ""},
        OptionCase{
            "RecordWithoutFile", {"--record"}, false, "", "", false, "--record needs a FILE"},
        OptionCase{"RecordAndReplay",
                   {"--record", "a", "--replay", "b"},
                   false,
                   "",
                   "",
                   false,
                   "--record and --replay cannot be used together"},
        OptionCase{"ReplayTheSimulator",
                   {"--replay", "a", "--simulate"},
                   false,
                   "",
                   "",
                   false,
                   "--replay and --simulate cannot be used together"},
        OptionCase{"TimingAlone",
                   {"--replay-timing"},
                   false,
                   "",
                   "",
                   false,
                   "--replay-timing needs --replay"}),
    [](const auto& info) { return std::string(info.param.name); });

// A usage error quotes what was typed, escaped: standard error is a terminal.
TEST(WindowUsageError, QuotesWhatWasTypedEscaped) {
  // The first word holds an escape sequence that would set a terminal's title, the second a byte
  // that is not valid UTF-8. Neither may reach the terminal raw.
  Arguments args({"--\x1b]0;title\x07", "\xff"});
  const std::optional<WindowlessAnswer> answer =
      AnswerFor(ParseWindowOptions(args.argc(), args.argv()), "usage");
  // Has to hold before the answer is dereferenced below.
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->isError);
  EXPECT_EQ(answer->status, 2);
  EXPECT_NE(answer->text.find("\\x1b]0;title\\x07"), std::string::npos) << answer->text;
  // Beyond the one sequence looked for above, the whole text must be printable ASCII or line ends,
  // so no raw control or high byte can slip through.
  EXPECT_TRUE(std::all_of(answer->text.begin(), answer->text.end(), [](char c) {
    // A plain char may be signed, and a high byte would then compare as a negative number.
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x20 && byte < 0x7F) || c == '\n';
  })) << answer->text;
}

// A start that has to fail with one message. The word BAD in args and in shown is replaced by the
// real path of the recording file, which is known only when the test runs.
struct RefusedStart {
  const char* name;
  std::string recording;  // written to bad.jsonl; empty: options alone are refused
  std::vector<std::string> args;
  std::string shown;
};

class RefusedStartTest : public ::testing::TestWithParam<RefusedStart> {};

// What this process writes to standard error (file descriptor 2) while it lives.
class StandardErrorCapture {
 public:
  // A copy of descriptor 2 is kept before it is redirected, so it can be put back. Working on the
  // descriptor catches all output of the process, whether it comes through stdio, C++ streams or a
  // library.
  StandardErrorCapture() : file_(std::tmpfile()), saved_(dup(2)) {
    // Text still buffered from before has to go to the old target, not into the capture.
    std::fflush(stderr);
    dup2(fileno(file_), 2);
  }
  ~StandardErrorCapture() {
    // Does nothing if Text has restored the descriptor already. It must come before the file is
    // closed, while descriptor 2 may still refer to it.
    Restore();
    std::fclose(file_);
  }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  // Ends the capture and returns what was collected; anything written later goes to the real
  // standard error. Calling it again reads the same text from the start.
  std::string Text() {
    // Comes first because restoring flushes stderr, and that pushes the last buffered text into
    // the file before it is read.
    Restore();
    std::string text;
    std::rewind(file_);
    char buffer[1024];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, n);
    return text;
  }

 private:
  void Restore() {
    // A negative descriptor marks the capture as ended, so Text and the destructor can both call
    // this without closing the descriptor twice.
    if (saved_ < 0) return;
    // Flushed while descriptor 2 still points to the file; after the switch this text would escape
    // the capture.
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_;
};

TEST_P(RefusedStartTest, ShowsWhyAndNeverOpensTheWindow) {
  // Set before RunProgram, because Qt picks its platform when the application object is made.
  // Offscreen lets the test run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vela-start-" + std::string(GetParam().name));
  std::filesystem::create_directories(folder);
  const std::string bad = (folder / "bad.jsonl").string();
  // Binary mode keeps the bytes exactly as given. A case without a recording still gets an empty
  // file.
  std::ofstream(bad, std::ios::binary) << GetParam().recording;
  std::vector<std::string> words = GetParam().args;
  for (std::string& w : words) {
    // Only a word that is exactly BAD is replaced, so the options around it stay as they are.
    if (w == "BAD") w = bad;
  }
  Arguments args(words);
  const WindowOptions options = ParseWindowOptions(args.argc(), args.argv());

  std::vector<std::string> shown;
  // Stays at -1 if the message is never shown, which a count of 0 windows could not tell apart.
  int windowsWhenShown = -1;
  StandardErrorCapture err;
  // The callback takes the place of the error box: it only notes the message, so the run does not
  // wait for a click.
  const int status = RunProgram(args.argc(), args.argv(), options, [&](const std::string& message) {
    shown.push_back(message);
    // Counted at the moment the message is shown, which is when the main window must not exist
    // yet.
    windowsWhenShown = static_cast<int>(QApplication::topLevelWidgets().size());
  });
  // Ends the capture right after the run, so standard error is back in place before the checks.
  const std::string errText = err.Text();
  // Removed before the first assertion, which would leave the test early and the folder behind.
  std::filesystem::remove_all(folder);

  EXPECT_EQ(status, 2);
  // Exactly one message: not silent, and not the same reason shown twice.
  ASSERT_EQ(shown.size(), 1u);
  std::string expected = GetParam().shown;
  // The search guards the replacement, since replace throws when given npos. One replacement is
  // enough because no expected text names the file more than once.
  if (expected.find("BAD") != std::string::npos) expected.replace(expected.find("BAD"), 3, bad);
  EXPECT_EQ(shown[0], expected);
  // Standard error says it too, as the command line does.
  EXPECT_NE(errText.find("vela-manager: " + expected + "\n"), std::string::npos) << errText;
  EXPECT_EQ(windowsWhenShown, 0) << "the main window was created";
}

// Covers refusals from three stages: the options alone, the content of the recording, and the
// trusted key files. In the expected texts a doubled backslash stands for the visible escape, so a
// raw 0x1b byte in the argument must come back as the four characters \x1b.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedStartTest,
    ::testing::Values(RefusedStart{"NotJson",
                                   "not json\n",
                                   {"--replay", "BAD"},
                                   "recording BAD: line 1: not a JSON object"},
                      RefusedStart{
                          "UnknownVersion",
                          R"({"format":"vela-recording","version":3})"
                          "\n",
                          {"--replay", "BAD"},
                          "recording BAD: line 1: recording format version 3 is not known to this "
                          "program (it reads version 1)"},
                      RefusedStart{"RecordWithoutFile", "", {"--record"}, "--record needs a FILE"},
                      RefusedStart{"UnusableTrustedKey",
                                   "not a key\n",
                                   {"--simulate", "--trusted-key", "BAD"},
                                   "--trusted-key BAD: not base64"},
                      // Texts from the user and from files are shown escaped.
                      RefusedStart{"TrustedKeyNamedWithEscapes",
                                   "",
                                   {"--trusted-key", "/nonexistent/k\x1b]0;title\x07.pub"},
                                   "--trusted-key /nonexistent/k\\x1b]0;title\\x07.pub: no such "
                                   "file"},
                      RefusedStart{"SecretKeyAsTrustedKey",
                                   "untrusted comment: minisign encrypted secret key\n" +
                                       std::string(211, 'A') + "=\n",
                                   {"--trusted-key", "BAD"},
                                   "--trusted-key BAD: a minisign secret key, not a public key "
                                   "(give its public key, the .pub file)"},
                      RefusedStart{"ReplayNamedWithInvalidUtf8",
                                   "",
                                   {"--replay", "/nonexistent/r\xff\xfe.jsonl"},
                                   "recording /nonexistent/r\\xff\\xfe.jsonl: cannot be read: No "
                                   "such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs the real error box, which blocks in its own event loop, and checks that SIGTERM gets the
// program out of it.
TEST(RefusedStart, ASignalEndsTheProgramWhileItsErrorBoxWaits) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "vela-start-box";
  std::filesystem::create_directories(folder);
  // A folder where the recording should go: the session refuses it before the window.
  Arguments args({"--simulate", "--record", folder.string()});
  const WindowOptions options = ParseWindowOptions(args.argc(), args.argv());
  bool closedByHand = false;
  const int status = RunProgram(args.argc(), args.argv(), options, [&](const std::string& message) {
    // Both timers are set before the box opens, because ShowStartupErrorBox returns only once the
    // box is gone. They fire from the event loop that the box runs, so the signal arrives while it
    // is waiting.
    QTimer::singleShot(100, [] { std::raise(SIGTERM); });
    // Only if the signal did not end the box: no one would ever click it.
    QTimer::singleShot(10000, [&] {
      // Tells the two ways out apart: with the fallback the test fails after ten seconds and does
      // not hang.
      closedByHand = true;
      QApplication::closeAllWindows();
    });
    ShowStartupErrorBox(message);
  });
  std::filesystem::remove_all(folder);
  // The process ends in the normal way with the status of the refused start; the signal neither
  // kills it nor changes that status.
  EXPECT_EQ(status, 2);
  EXPECT_FALSE(closedByHand) << "SIGTERM left the error box waiting";
}

}  // namespace
