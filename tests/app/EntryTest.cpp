// The program entry's guard, the working folder the start-up computes and
// what a person sees of it.
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/WindowOptions.h"
#include "app/common/WindowController.h"
#include "app/common/WorkingFolder.h"
#include "app/qt/ProgramEntry.h"

#include "tests/app/StartUpSettings.h"
#include "tests/support/ParamNames.h"

namespace {
using param_names::PrintTo;

// One run of RunGuarded. In shown, nullopt and an empty string differ: the first means that no box
// appears, the second that a box appears with no text.
struct GuardCase {
  const char* name;
  std::function<void()> steps;
  std::optional<std::string> shown;  // nullopt: no box
};

class EntryGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(EntryGuard, ShowsWhatLeavesTheStepsAndReturnsZero) {
  std::optional<std::string> shown;
  int boxes = 0;
  // The callback stands in for the message box. It counts its calls as well as keeping the text,
  // since a second box with the same text would otherwise go unnoticed.
  const int rc = RunGuarded(GetParam().steps, [&](const std::string& message) {
    shown = message;
    ++boxes;
  });
  // The result is 0 in all three cases: an exception that left the steps is told by the box, not
  // by the exit status.
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(shown, GetParam().shown);
  EXPECT_EQ(boxes, GetParam().shown ? 1 : 0);
}

// The steps end in three ways: a plain return, a std::exception whose what() becomes the text, and
// a thrown int. The int has no what(), so its box must still appear, but empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryGuard,
    ::testing::Values(GuardCase{"NoException", [] {}, std::nullopt},
                      GuardCase{"StdException", [] { throw std::runtime_error("window lost"); },
                                std::string("window lost")},
                      GuardCase{"OtherException", [] { throw 7; }, std::string()}),
    [](const auto& info) { return std::string(info.param.name); });

// One command line and what must come of it. The word "usage" in out is a marker that the test
// replaces with WindowUsage(); any other text is compared as it stands.
struct OptionsCase {
  const char* name;
  std::vector<const char*> args;  // after the program's name
  WindowOptions::Action action;
  bool simulate;
  std::optional<int> status;  // nullopt: the window opens
  std::string out;
  std::string err;
};

class WindowOptionsTable : public ::testing::TestWithParam<OptionsCase> {};

// The text a stdio stream received.
std::string Received(std::FILE* stream) {
  // The stream was only written to so far. C asks for a flush or a repositioning before the same
  // stream is read, and the rewind makes reading start at the first byte.
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  // c stays an int until it has been compared with EOF; as a char, a byte of 0xFF could be taken
  // for the end.
  for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) text += static_cast<char>(c);
  return text;
}

// Parses one command line, then lets AnswerWithoutWindow print to two temporary files in place of
// stdout and stderr. Its result is the exit status, or nullopt when the window is to open.
TEST_P(WindowOptionsTable, AreReadBeforeTheToolkitStarts) {
  const OptionsCase& c = GetParam();
  // The strings own the characters that argv points into, so words must be complete before the
  // first pointer is taken: growing it later could move them.
  std::vector<std::string> words = {"vela-manager"};
  words.insert(words.end(), c.args.begin(), c.args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  // As for main, the array ends in a null pointer that the count leaves out: "--simulate" gives a
  // count of 2 and three entries.
  argv.push_back(nullptr);
  const WindowOptions options = ParseWindowOptions(static_cast<int>(words.size()), argv.data());
  EXPECT_EQ(options.action, c.action);
  EXPECT_EQ(options.simulate, c.simulate);
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(AnswerWithoutWindow(options, out, err), c.status);
  const std::string printed = Received(out);
  if (c.out == "usage") {
    EXPECT_EQ(printed, WindowUsage());
  } else {
    EXPECT_EQ(printed, c.out);
  }
  EXPECT_EQ(Received(err), c.err);
  std::fclose(out);
  std::fclose(err);
}

using A = WindowOptions::Action;
// Help wins over version whatever their order, yet an unknown option wins over a --help that
// follows it. A simulate flag already read stays set in both cases. A flag with a value, such as
// "--simulate=0", is refused as a whole, and a lone "-" counts as an argument, not an option.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowOptionsTable,
    ::testing::Values(OptionsCase{"None", {}, A::kOpenWindow, false, std::nullopt, "", ""},
                      OptionsCase{
                          "Simulate", {"--simulate"}, A::kOpenWindow, true, std::nullopt, "", ""},
                      OptionsCase{"Help", {"--help"}, A::kHelp, false, 0, "usage", ""},
                      OptionsCase{"ShortHelp", {"-h"}, A::kHelp, false, 0, "usage", ""},
                      OptionsCase{"HelpBeforeVersion",
                                  {"--version", "--simulate", "--help"},
                                  A::kHelp,
                                  true,
                                  0,
                                  "usage",
                                  ""},
                      OptionsCase{"Version",
                                  {"--version"},
                                  A::kVersion,
                                  false,
                                  0,
                                  std::string("vela-manager ") + VELA_EXPECTED_VERSION + "\n",
                                  ""},
                      OptionsCase{"UnknownOption",
                                  {"--simulate", "--bogus", "--help"},
                                  A::kUsageError,
                                  true,
                                  2,
                                  "",
                                  "vela-manager: unknown option '--bogus' (see --help)\n"},
                      OptionsCase{"FlagWithValue",
                                  {"--simulate=0"},
                                  A::kUsageError,
                                  false,
                                  2,
                                  "",
                                  "vela-manager: unknown option '--simulate=0' (see --help)\n"},
                      OptionsCase{"ToolkitOption",
                                  {"-platform", "offscreen"},
                                  A::kUsageError,
                                  false,
                                  2,
                                  "",
                                  "vela-manager: unknown option '-platform' (see --help)\n"},
                      OptionsCase{"Argument",
                                  {"dsp.bin"},
                                  A::kUsageError,
                                  false,
                                  2,
                                  "",
                                  "vela-manager: unexpected argument 'dsp.bin' (see --help)\n"},
                      OptionsCase{"LoneDash",
                                  {"-"},
                                  A::kUsageError,
                                  false,
                                  2,
                                  "",
                                  "vela-manager: unexpected argument '-' (see --help)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// nullopt in current stands for having no current folder to start from.
struct FolderCase {
  const char* name;
  std::optional<std::string> current;
  std::string expected;
};

class WorkingFolderTable : public ::testing::TestWithParam<FolderCase> {};

// The separator is added without looking at how the folder ends, so "/srv/" gives "/srv//" and the
// root gives "//". Code that takes the result must cope with the doubled slash. Without a folder
// the result is "./", which still works as a prefix for a file name.
TEST_P(WorkingFolderTable, AppendsTheSeparatorAlways) {
  EXPECT_EQ(ComposeWorkingFolder(GetParam().current), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkingFolderTable,
    ::testing::Values(FolderCase{"Folder", std::string("/home/user/fw"), "/home/user/fw/"},
                      FolderCase{"Root", std::string("/"), "//"},
                      FolderCase{"EndsInSeparator", std::string("/srv/"), "/srv//"},
                      FolderCase{"NoFolder", std::nullopt, "./"}),
    [](const auto& info) { return std::string(info.param.name); });

// Restores the current folder when a test has changed it.
class CurrentFolderTest : public ::testing::Test {
 protected:
  CurrentFolderTest() : previous_(std::filesystem::current_path()) {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's folders.
    base_ =
        std::filesystem::temp_directory_path() / ("vela-app-folder-" + std::to_string(::getpid()));
    std::filesystem::create_directories(base_);
  }
  ~CurrentFolderTest() override {
    // The process leaves the folder before it is removed, so that the next test does not start in
    // a deleted one.
    std::filesystem::current_path(previous_);
    std::error_code error;
    // The error_code overload reports a failed removal without throwing, which matters in a
    // destructor.
    std::filesystem::remove_all(base_, error);
  }
  std::filesystem::path previous_;
  std::filesystem::path base_;
};

// A window reduced to what the person sees of the folder: where the file
// dialog opens, and where the window's place is kept.
class FolderWindow final : public JobWindow, public WindowSkin {
 public:
  void AppendLog(const std::string& text) override { log += text; }
  void SetProgressRange(int) override {}
  void SetProgressPosition(int) override {}
  void SetButtonEnabled(JobButton, bool) override {}
  void SetCaption(const char*) override {}
  void MoveTo(const WindowPlace&) override {}
  // Two different numbers, so that a mix-up of left and top would show in the settings read back.
  WindowPlace Place() const override { return {12, 34}; }
  std::string ShownFile() const override { return {}; }
  void ShowFile(const std::string&) override {}
  // Records where the dialog would open and answers as a person who cancels, which gives the log
  // its "Cancelled." line.
  std::optional<std::string> AskForFile(const std::string& folder) override {
    dialogFolder = folder;
    return std::nullopt;
  }
  void RequestClose() override {}
  void ScrollLogToEnd() override {}

  std::string log;
  std::string dialogFolder;
};

TEST_F(CurrentFolderTest, TheDialogOpensAndThePlaceIsKeptInTheFolderStartedIn) {
  std::filesystem::current_path(base_);
  // Read back from the system instead of taken from base_, because the temporary path may hold
  // symbolic links that the current folder shows resolved.
  const std::filesystem::path started = std::filesystem::current_path();
  FolderWindow window;
  WindowController controller(window, window, {});
  controller.Start();
  controller.Press("BitBtn4");
  EXPECT_EQ(window.dialogFolder, started.string() + "/");
  EXPECT_EQ(window.log, std::string(51, '-') + "\r\nOpen file...Cancelled.\r\n");
  // Started elsewhere from here on: the place still goes where the window started.
  std::filesystem::current_path(previous_);
  // Closing goes in three steps: ask for it, wait until the stop is acknowledged, then finish. The
  // settings are read only after the last step.
  controller.BeginClose();
  while (!controller.StopAcknowledged()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  controller.FinishClose();
  // The values are those Place() returned, looked up in the first folder although the current
  // folder has changed since.
  EXPECT_EQ(ReadStartUpIn(started, "Left", 0), 12);
  EXPECT_EQ(ReadStartUpIn(started, "Top", 0), 34);
}

TEST_F(CurrentFolderTest, AFolderBeyondTheBufferBecomesTheRelativeCurrentFolder) {
  // Five parts of 60 characters, each with its '/', add 5 * 61 = 305 characters. That is beyond
  // the 260 of the buffer however short the temporary folder's path is, while each single name
  // stays well within the usual limit of 255.
  const std::string part(60, 'd');
  std::filesystem::path deep = base_;
  for (int i = 0; i < 5; ++i) deep /= part;
  std::filesystem::create_directories(deep);
  std::filesystem::current_path(deep);
  // A path as long as the buffer is already too long, since the terminator needs a place too;
  // hence "at least" and not "more than".
  ASSERT_GE(std::filesystem::current_path().string().size(), kWorkingFolderBufferSize);
  EXPECT_EQ(CurrentWorkingFolder(), "./");
}

TEST_F(CurrentFolderTest, AFolderThatJustFitsIsKept) {
  // 259 characters and the terminator fill the buffer exactly.
  const std::size_t baseLength = std::filesystem::canonical(base_).string().size();
  // Leaves room for at least a '/' and one more character below the base folder.
  ASSERT_LT(baseLength + 2, kWorkingFolderBufferSize - 1);
  std::filesystem::path folder = std::filesystem::canonical(base_);
  std::size_t length = baseLength;
  // Adds names until the path has 259 characters. From a base of 30, names of 100, 100 and 26
  // characters bring the length to 131, 232 and 259.
  while (length < kWorkingFolderBufferSize - 1) {
    const std::size_t room = kWorkingFolderBufferSize - 1 - length - 1;  // minus the '/'
    // One name could not always fill the gap, as file systems commonly limit a name to 255 bytes;
    // so it is split into pieces of at most 100.
    const std::size_t take = std::min<std::size_t>(room, 100);
    ASSERT_GT(take, 0u);
    folder /= std::string(take, 'f');
    length += take + 1;
  }
  ASSERT_EQ(folder.string().size(), kWorkingFolderBufferSize - 1);
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  // The limit holds for the folder before the separator is added: 259 characters fit, and the
  // result with its '/' has 260.
  EXPECT_EQ(CurrentWorkingFolder(), folder.string() + "/");
}

}  // namespace
