// What every window does, whatever its toolkit: the buttons' rules, the
// start-up and the close-down, checked on the controller with a skin that
// only records. Runs natively and, in the Windows build, under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/common/WindowController.h"
#include "jobs/CommandMailbox.h"
#include "tests/app/StartUpSettings.h"
#include "tests/support/VirtualClock.h"
#if !defined(_WIN32)
#include "tests/support/FileCallTrace.h"
#endif

namespace {

// Taken from the steady clock, not from the system's process id: the tick count modulo 1000000, so
// a count of 5000123456 gives 123456. The value differs from call to call and can come round
// again, which is why the folder's name adds a counter and a folder already there is removed
// first.
int ProcessNumber() {
  return static_cast<int>(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
}

// A skin that remembers what the controller asked of it.
class NotedSkin final : public JobWindow, public WindowSkin {
 public:
  void AppendLog(const std::string& text) override { log += text; }
  void SetProgressRange(int) override {}
  void SetProgressPosition(int) override {}
  void SetButtonEnabled(JobButton, bool) override {}
  void SetCaption(const char* text) override { caption = text; }
  void MoveTo(const WindowPlace& to) override { place = to; }
  // Gives back the same field that MoveTo sets, so a test that assigns place acts as a person
  // dragging the window.
  WindowPlace Place() const override { return place; }
  std::string ShownFile() const override { return shown; }
  void ShowFile(const std::string& path) override {
    shown = path;
    shownOnEachCall.push_back(path);
  }
  // An empty answer stands for a cancelled dialog; the folder is noted so a test can check where
  // the dialog would have opened.
  std::optional<std::string> AskForFile(const std::string& folder) override {
    ++dialogs;
    dialogFolder = folder;
    return answer;
  }
  void RequestClose() override { ++closeRequests; }
  void ScrollLogToEnd() override { ++scrolls; }

  std::string log;
  std::string caption;
  // Differs from the default place of 100, 100, so a start that never moved the window would show.
  WindowPlace place{-1, -1};
  std::string shown;
  // Keeps the calls in order, since shown alone would hide a clearing that a later file
  // overwrites.
  std::vector<std::string> shownOnEachCall;
  std::optional<std::string> answer;
  std::string dialogFolder;
  int dialogs = 0;
  int closeRequests = 0;
  int scrolls = 0;
};

// Each test in a folder of its own: the controller keeps its place there.
class WindowControllerTest : public ::testing::Test {
 protected:
  // The old folder is noted before anything changes, because the current folder belongs to the
  // whole process. The new one has to exist before it can be entered. The mailbox and the abort
  // flag are globals too, so each test begins by resetting them.
  WindowControllerTest() : previous_(std::filesystem::current_path()) {
    static int made = 0;
    folder_ = std::filesystem::temp_directory_path() /
              ("vela-controller-" + std::to_string(ProcessNumber()) + "-" + std::to_string(++made));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);
    CommandMailbox.Clear();
    AbortRequested = 0;
  }
  ~WindowControllerTest() override {
    // Step out first: Windows doesn't delete a folder that is some process's current one.
    std::filesystem::current_path(previous_);
    std::error_code error;
    // The overload with an error code doesn't throw on a failed removal; an exception leaving a
    // destructor would end the whole run.
    std::filesystem::remove_all(folder_, error);
    CommandMailbox.Clear();
  }

  // A worker whose jobs only note the request they were handed.
  WorkerJobs NotingJobs() {
    // The jobs hold a pointer to this fixture and append to ran on the worker's thread, so the
    // worker has to stop before the fixture goes. An entry reads like "detect /fw/chosen.bin".
    WorkerJobs jobs;
    const auto note = [this](const char* name) {
      return WorkerJob::Run([this, name](JobWindow&, const JobRequest& request) {
        ran.push_back(std::string(name) + " " + request.fileName);
        return JobResult(JobOutcome::kSucceeded);
      });
    };
    jobs.detect = note("detect");
    jobs.updateDsp = note("update-dsp");
    jobs.updateUi = note("update-ui");
    return jobs;
  }

  // Gives up after 4000 sleeps of at least 1 ms, so about four seconds or more, and returns
  // without failing; the checks after it have to notice. It sleeps in real time, whatever clock is
  // active.
  static void WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 4000 && !done(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // The order matters: the stop is asked for, then awaited, and only then does FinishClose save
  // the place. After this a test may read ran.
  void CloseDown(WindowController& controller) {
    controller.BeginClose();
    WaitUntil([&] { return controller.StopAcknowledged(); });
    controller.FinishClose();
  }

  std::filesystem::path previous_;
  std::filesystem::path folder_;
  std::vector<std::string> ran;  // written by the worker; read once it has stopped
};

TEST_F(WindowControllerTest, StartUpSetsTheCaptionAndTheDefaultPlaceOnce) {
  NotedSkin skin;
  WindowController controller(skin, skin, NotingJobs());
  EXPECT_EQ(WorkerThread, nullptr);
  controller.Start();
  EXPECT_EQ(skin.caption, "Vela Manager V 0.3");
  EXPECT_EQ(skin.place.left, 100);
  EXPECT_EQ(skin.place.top, 100);
  ASSERT_NE(WorkerThread, nullptr);
  Worker* const first = WorkerThread;
  skin.place = {7, 8};
  controller.Start();  // a later activation starts nothing
  EXPECT_EQ(WorkerThread, first);
  EXPECT_EQ(skin.place.left, 7);
  CloseDown(controller);
  EXPECT_EQ(WorkerThread, nullptr);
}

#if !defined(_WIN32)
// Left and Top in one replacement of the file: a kill between two would pair
// the new Left with the old Top. (Where the program writes the file itself.)
TEST_F(WindowControllerTest, ThePlaceIsSavedInOneReplacementOfTheFile) {
  NotedSkin skin;
  WindowController controller(skin, skin, NotingJobs());
  controller.Start();
  skin.place = {-20, 640};
  std::vector<std::string> calls;
  {
    const FileCallTrace trace;
    CloseDown(controller);
    calls = trace.Calls();
  }
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) {
                            return c.rfind("rename ", 0) == 0 &&
                                   c.find("VelaManager.ini", c.size() - 15) != std::string::npos;
                          }),
            1)
      << ::testing::PrintToString(calls);
  EXPECT_EQ(ReadStartUpIn(folder_, "Left", 0), -20);
  EXPECT_EQ(ReadStartUpIn(folder_, "Top", 0), 640);
}
#endif

// A place that cannot be saved (a full disk; here a folder where the file
// was) is said, not lost in silence.
TEST_F(WindowControllerTest, APlaceThatCannotBeSavedIsSaid) {
  NotedSkin skin;
  WindowController controller(skin, skin, NotingJobs());
  controller.Start();
  EXPECT_EQ(controller.PlaceProblem(), "");
  const std::filesystem::path file = folder_ / "VelaManager.ini";
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  skin.place = {3, 4};
  CloseDown(controller);
  EXPECT_NE(controller.PlaceProblem().find("the window position could not be saved in '"),
            std::string::npos)
      << controller.PlaceProblem();
  EXPECT_NE(controller.PlaceProblem().find("VelaManager.ini'"), std::string::npos);
}

TEST_F(WindowControllerTest, ThePlaceSavedAtCloseIsTheNextStartsPlace) {
  {
    NotedSkin skin;
    WindowController controller(skin, skin, NotingJobs());
    controller.Start();
    skin.place = {-20, 640};
    CloseDown(controller);
    // The fallback of 0 is neither expected value, so a missing key fails the check.
    EXPECT_EQ(ReadStartUpIn(folder_, "Left", 0), -20);
    EXPECT_EQ(ReadStartUpIn(folder_, "Top", 0), 640);
    // Three different places tell the outcomes apart: a second save would leave 5 in the file,
    // while 1 shows that it was left alone.
    WriteStartUpIn(folder_, 1, 2);
    skin.place = {5, 6};
    controller.FinishClose();  // once only: the file keeps what was written since
    EXPECT_EQ(ReadStartUpIn(folder_, "Left", 0), 1);
    // Puts the first run's place back for the second controller to find.
    WriteStartUpIn(folder_, -20, 640);
  }
  NotedSkin next;
  WindowController controller(next, next, NotingJobs());
  controller.Start();
  EXPECT_EQ(next.place.left, -20);
  EXPECT_EQ(next.place.top, 640);
  CloseDown(controller);
}

// Each job button posts its job with the file the field shows at the press.
struct PressCase {
  const char* button;
  const char* ran;
};

class JobButtons : public WindowControllerTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(JobButtons, PostTheirJobWithTheShownFile) {
  VirtualClock clock;
  const ScopedActiveClock active(clock);
  NotedSkin skin;
  WindowController controller(skin, skin, NotingJobs());
  controller.Start();
  // Once it has polled, the worker has cleared the mailbox at its start.
  WaitUntil([&] { return clock.SleptMs() > 0; });
  skin.shown = "/fw/chosen.bin";
  controller.Press(GetParam().button);
  skin.shown = "/fw/later.bin";  // the request was made at the press
  // The command has to leave the mailbox before the close-down begins.
  WaitUntil([] { return PeekCommand() == cmdIdle; });
  CloseDown(controller);
  // Comparing the whole list checks the job, the file and that it ran just once; a name read late
  // would give "/fw/later.bin" here.
  EXPECT_EQ(ran, std::vector<std::string>{GetParam().ran});
}

INSTANTIATE_TEST_SUITE_P(Buttons, JobButtons,
                         ::testing::Values(PressCase{"BitBtn1", "detect /fw/chosen.bin"},
                                           PressCase{"BitBtn3", "update-dsp /fw/chosen.bin"},
                                           PressCase{"BitBtn5", "update-ui /fw/chosen.bin"}),
                         [](const auto& info) { return std::string(info.param.button); });

TEST_F(WindowControllerTest, AJobButtonPressedWhileTheMailboxIsBusyIsForgotten) {
  NotedSkin skin;
  WindowController controller(skin, skin, NotingJobs());
  // No worker takes the code: the mailbox stays busy.
  PostCommand(cmdDetect);
  controller.Press("BitBtn3");
  EXPECT_EQ(PeekCommand(), cmdDetect);
  EXPECT_EQ(CommandMailbox.Request().fileName, "");
  // The controller is destroyed before the fixture's own clearing, so the mailbox is emptied while
  // the controller still exists.
  CommandMailbox.Clear();
}

TEST_F(WindowControllerTest, WhileClosingJobButtonsAndTheDialogDoNothing) {
  NotedSkin skin;
  // With a file ready to be chosen, a dialog that did open would leave its marks in the count and
  // the log.
  skin.answer = "/fw/new.bin";
  WindowController controller(skin, skin, NotingJobs());
  controller.Start();
  controller.BeginClose();
  controller.Press("BitBtn1");
  controller.Press("BitBtn4");
  EXPECT_EQ(skin.dialogs, 0);
  EXPECT_EQ(skin.log, "");
  WaitUntil([&] { return controller.StopAcknowledged(); });
  controller.FinishClose();
  EXPECT_TRUE(ran.empty());
}

TEST_F(WindowControllerTest, TheDialogClearsTheFieldAndShowsWhatWasChosen) {
  NotedSkin skin;
  skin.shown = "/fw/old.bin";
  skin.answer = "/fw/new.bin";
  WindowController controller(skin, skin, NotingJobs());
  controller.Start();
  controller.Press("BitBtn4");
  // Checked first, since two empty folders would also compare equal in the next line.
  EXPECT_FALSE(WorkingFolder.empty());
  EXPECT_EQ(skin.dialogFolder, WorkingFolder);
  EXPECT_EQ(skin.shownOnEachCall, (std::vector<std::string>{"", "/fw/new.bin"}));
  EXPECT_EQ(skin.log, std::string(51, '-') + "\r\nOpen file...Done.\r\n");
  // Now the dialog is cancelled: the field was cleared before it opened and stays empty, and the
  // log gains a second ruled line of 51 dashes.
  skin.answer.reset();
  controller.Press("BitBtn4");
  EXPECT_EQ(skin.shown, "");
  EXPECT_EQ(skin.log, std::string(51, '-') + "\r\nOpen file...Done.\r\n" + std::string(51, '-') +
                          "\r\nOpen file...Cancelled.\r\n");
  CloseDown(controller);
}

// No Start here: these buttons work without a worker.
TEST_F(WindowControllerTest, AbortSetsTheFlagAndCloseAsksTheSkin) {
  NotedSkin skin;
  WindowController controller(skin, skin, NotingJobs());
  controller.Press("BitBtn6");
  EXPECT_EQ(AbortRequested.load(), 1);
  controller.Press("BitBtn2");
  EXPECT_EQ(skin.closeRequests, 1);
  controller.Press("Memo1");  // no button: nothing
  EXPECT_EQ(skin.closeRequests, 1);
  AbortRequested = 0;
}

// With no worker started, nothing else sleeps on the virtual clock, so the 200 ms are the two
// calls' own, 100 for each.
TEST_F(WindowControllerTest, EachLogChangeScrollsAndPausesOnTheUiThread) {
  VirtualClock clock;
  const ScopedActiveClock active(clock);
  NotedSkin skin;
  WindowController controller(skin, skin, NotingJobs());
  controller.LogChanged();
  controller.LogChanged();
  EXPECT_EQ(skin.scrolls, 2);
  EXPECT_EQ(clock.SleptMs(), 200u);
}

TEST_F(WindowControllerTest, AWindowThatNeverStartedSavesNothing) {
  NotedSkin skin;
  WindowController controller(skin, skin, NotingJobs());
  controller.BeginClose();
  // True at once without a worker, so a caller waiting for it doesn't hang.
  EXPECT_TRUE(controller.StopAcknowledged());
  controller.FinishClose();
  EXPECT_EQ(PeekCommand(), cmdIdle);  // no stop posted to a worker that is not there
  // The test's folder began empty, so a settings file here could only come from this close-down.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "VelaManager.ini"));
}

}  // namespace
