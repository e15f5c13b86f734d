// The window's behaviour as a person sees it, the same on both skins: its place
// and controls from the form table, the start-up and the saved place, the file
// dialog's answer, each button's rule, the worker's window operations, and the
// real jobs on the simulated device.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/WindowSession.h"
#include "app/common/WindowController.h"
#include "jobs/CommandMailbox.h"
#include "tests/app/StartUpSettings.h"
#include "tests/app/window/WindowDriver.h"
#include "tests/support/ExpectedLog.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/RecordingSleepInhibitor.h"

namespace {

// In the log a separator is a line of its own, so the shared text gets the log panel's line end.
const std::string kSeparator = expected_log::kSeparator + "\r\n";

// The start-up stores the working folder with a trailing separator, which current_path() normally
// leaves out; this makes the two comparable.
std::string WithSeparator(const std::string& folder) {
  return folder + static_cast<char>(std::filesystem::path::preferred_separator);
}

// The temporary stream is closed at the end of its statement, so the file is complete on disk
// before its path is handed on.
std::string WriteFile(const std::filesystem::path& path) {
  std::ofstream(path, std::ios::binary) << "image";
  return path.string();
}

// Jobs that only count their runs.
struct CountedJobs {
  // Atomic because the worker's thread counts the runs while the test's thread reads them.
  std::atomic<int> runs[3] = {0, 0, 0};

  WorkerJobs Jobs() {
    auto counted = [this](int slot) {
      return [this, slot](JobWindow&, const JobRequest&) {
        ++runs[slot];
        return JobOutcome::kSucceeded;
      };
    };
    WorkerJobs jobs;
    jobs.detect = counted(0);
    jobs.updateDsp = counted(1);
    jobs.updateUi = counted(2);
    return jobs;
  }
};

}  // namespace

void WindowBehaviourTest::SetUp() {
  window_ = GetParam().make();
}

// The window goes first, while the clock and the simulated device in state_ still exist; then no
// worker may be left.
void WindowBehaviourTest::TearDown() {
  window_.reset();
  EXPECT_EQ(WorkerThread, nullptr);  // every close-down let go of its worker
}

int WindowBehaviourTest::ReadStartUp(const char* key, int def) const {
  return ReadStartUpIn(Folder().string(), key, def);
}

void WindowBehaviourTest::WriteStartUp(int left, int top) const {
  WriteStartUpIn(Folder().string(), left, top);
}

// Waits twice: first for the button to go disabled, then for it to be enabled again with an idle
// mailbox. The first result is only noted, so a job whose button never went disabled can still
// return true. Tests that care check disabledDuringJob_ themselves.
bool WindowBehaviourTest::RunJob(const char* button) {
  window_->Press(button);
  disabledDuringJob_ = window_->PumpUntil([&] { return !window_->Enabled(button); });
  return window_->PumpUntil([&] { return window_->Enabled(button) && PeekCommand() == cmdIdle; });
}

TEST_P(WindowBehaviourTest, BeforeItsFirstActivationTheWindowIsCentredWithoutCaption) {
  ASSERT_TRUE(window_->Create({}));
  EXPECT_EQ(window_->ClientArea(), (Place{0, 0, MainForm().clientWidth, MainForm().clientHeight}));
  // Centred to the pixel; an odd size leaves half a pixel to round either way.
  const Place offset = window_->OffsetFromScreenCentre();
  EXPECT_LE(std::abs(offset.left), 1);
  EXPECT_LE(std::abs(offset.top), 1);
  EXPECT_EQ(window_->Caption(), "");  // the caption comes with the first activation
  // Making the window starts no worker; that is part of the first activation.
  EXPECT_EQ(WorkerThread, nullptr);
}

TEST_P(WindowBehaviourTest, EveryControlStandsWhereTheFormTableSays) {
  ASSERT_TRUE(window_->Create({}));
  for (const Component& c : FormComponents()) {
    SCOPED_TRACE(c.name);
    switch (c.kind) {
      case ComponentKind::kTabSheet:  // the toolkit's page control places its page
      case ComponentKind::kOpenDialog:
        continue;
      case ComponentKind::kButton:
        EXPECT_EQ(window_->TextOf(c.name), c.caption);
        EXPECT_TRUE(window_->Enabled(c.name));
        break;
      case ComponentKind::kMemo:
      case ComponentKind::kEdit:
        EXPECT_EQ(window_->TextOf(c.name), "");
        break;
      case ComponentKind::kPageControl:
      case ComponentKind::kProgressBar:
      case ComponentKind::kComboBox:  // the production page's kinds
      case ComponentKind::kCheckBox:
      case ComponentKind::kSlotTable:
      case ComponentKind::kLabel:
        break;
    }
    const Place expected = c.alignment == Alignment::kClient
                               ? Place{0, 0, MainForm().clientWidth, MainForm().clientHeight}
                               : c.place;
    EXPECT_EQ(window_->PlaceOf(c.name), expected);
  }
  EXPECT_EQ(window_->ProgressPosition(), 0);
}

TEST_P(WindowBehaviourTest, FirstStartWithoutSettingsGoesTo100x100AndCloseWritesThePosition) {
  ASSERT_TRUE(window_->Create({}));
  ASSERT_TRUE(window_->Start());
  EXPECT_EQ(window_->Caption(), "Vela Manager V 0.3");
  EXPECT_EQ(window_->Position(), (Place{100, 100, 0, 0}));
  // The test state has already made its own folder the current one, so this is the folder the
  // settings file will land in.
  EXPECT_EQ(WorkingFolder, WithSeparator(std::filesystem::current_path().string()));
  EXPECT_NE(WorkerThread, nullptr);
  EXPECT_EQ(WorkerForm, &window_->Window());
  EXPECT_FALSE(std::filesystem::exists(Folder() / "VelaManager.ini"));  // start-up only reads
  // Moves away from the default 100, 100, so the values read back below can't be mistaken for the
  // start position.
  ASSERT_TRUE(window_->MoveTo(140, 120));
  ASSERT_TRUE(window_->Close());
  EXPECT_EQ(WorkerThread, nullptr);
  // The default of -1 is returned when the key is missing, so 140 and 120 prove that the close
  // wrote both keys.
  EXPECT_EQ(ReadStartUp("Left", -1), 140);
  EXPECT_EQ(ReadStartUp("Top", -1), 120);
}

TEST_P(WindowBehaviourTest, AStoredPositionIsRestoredAndWrittenBack) {
  // Left of the main monitor as well: a second screen there has negative places.
  for (const Place stored : {Place{-1200, 150, 0, 0}, Place{230, 170, 0, 0}}) {
    SCOPED_TRACE(stored.left);
    // Must come before the activation, since that is when the stored place is read.
    WriteStartUp(stored.left, stored.top);
    // Each pass needs a fresh window: the start-up runs at a window's first activation, and the
    // previous pass ended by closing its window.
    window_ = GetParam().make();
    ASSERT_TRUE(window_->Create({}));
    ASSERT_TRUE(window_->StartWherever());
    EXPECT_EQ(window_->Position(), stored);
    ASSERT_TRUE(window_->Close());
    // The default 0 differs from all the stored values, so a missing key would fail here.
    EXPECT_EQ(ReadStartUp("Left", 0), stored.left);
    EXPECT_EQ(ReadStartUp("Top", 0), stored.top);
  }
}

TEST_P(WindowBehaviourTest, ASecondActivationChangesNothing) {
  // The stored place 50, 60 differs from the 300, 200 set later, so a start-up that ran twice
  // would show as a jump back.
  WriteStartUp(50, 60);
  ASSERT_TRUE(window_->Create({}));
  ASSERT_TRUE(window_->Start());
  // Comparing the pointer later shows that the worker is still the same one and was not replaced
  // by another.
  Worker* const first = WorkerThread;
  const std::string firstFolder = WorkingFolder;
  ASSERT_TRUE(window_->MoveTo(300, 200));
  window_->SetCaption("changed meanwhile");
  ASSERT_TRUE(window_->ActivateAgain());
  EXPECT_EQ(window_->Position(), (Place{300, 200, 0, 0}));  // not moved back to the stored place
  EXPECT_EQ(window_->Caption(), "changed meanwhile");
  EXPECT_EQ(WorkerThread, first);
  EXPECT_EQ(WorkingFolder, firstFolder);
  ASSERT_TRUE(window_->Close());
}

TEST_P(WindowBehaviourTest, ChoosingAFileShowsItsPathAndLogsDone) {
  ASSERT_TRUE(window_->Create({}));
  ASSERT_TRUE(window_->Start());
  const std::string image = WriteFile(Folder() / "DSP_v1.2.BIN");
  // The answer has to be in place before the press, because the dialog opens and ends within it.
  window_->AnswerFileDialogWith(image);
  window_->Press("BitBtn4");
  EXPECT_EQ(window_->TextOf("Edit1"), image);
  EXPECT_EQ(window_->LogText(), kSeparator + "Open file...Done.\r\n");
  EXPECT_EQ(window_->TextOf("Memo1"), window_->LogText());
  ASSERT_TRUE(window_->Close());
}

TEST_P(WindowBehaviourTest, CancellingTheDialogClearsTheFieldAndLogsCancelled) {
  ASSERT_TRUE(window_->Create({}));
  ASSERT_TRUE(window_->Start());
  // A file is chosen first so that Edit1 holds something; otherwise an empty field after the
  // cancel would prove nothing.
  window_->AnswerFileDialogWith(WriteFile(Folder() / "old.bin"));
  window_->Press("BitBtn4");
  ASSERT_NE(window_->TextOf("Edit1"), "");
  window_->AnswerFileDialogWith("");
  window_->Press("BitBtn4");
  EXPECT_EQ(window_->TextOf("Edit1"), "");
  EXPECT_EQ(window_->LogText(),
            kSeparator + "Open file...Done.\r\n" + kSeparator + "Open file...Cancelled.\r\n");
  EXPECT_EQ(window_->TextOf("Memo1"), window_->LogText());
  ASSERT_TRUE(window_->Close());
}

TEST_P(WindowBehaviourTest, AbortSetsTheFlagAndNothingElse) {
  ASSERT_TRUE(window_->Create({}));
  ASSERT_TRUE(window_->Start());
  window_->Press("BitBtn6");
  EXPECT_EQ(AbortRequested.load(), 1);
  EXPECT_EQ(PeekCommand(), cmdIdle);
  // The second press leaves the flag at 1: it is set, neither toggled nor counted.
  window_->Press("BitBtn6");
  EXPECT_EQ(AbortRequested.load(), 1);
  EXPECT_EQ(window_->LogText(), "");
  ASSERT_TRUE(window_->Close());
}

TEST_P(WindowBehaviourTest, AJobButtonPostsOnlyIntoAnIdleMailbox) {
  struct Case {
    const char* button;
    std::uint8_t code;
    int slot;
  } const cases[] = {
      {"BitBtn1", cmdDetect, 0}, {"BitBtn3", cmdUpdateDsp, 1}, {"BitBtn5", cmdUpdateUi, 2}};
  CountedJobs counted;
  ASSERT_TRUE(window_->Create(counted.Jobs()));
  ASSERT_TRUE(window_->Start());
  // A code the worker leaves where it is: every job button finds the mailbox taken.
  constexpr std::uint8_t kForeign = 0x7F;
  // Fills the mailbox so that a button that posted without looking would overwrite 0x7F and be
  // caught by the check after the presses.
  PostCommand(kForeign);
  for (const Case& c : cases) window_->Press(c.button);
  EXPECT_EQ(PeekCommand(), kForeign);
  // The worker doesn't take this code out, so the test has to empty the mailbox before the buttons
  // can post again.
  CommandMailbox.Clear();
  int expectedRuns[3] = {0, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    // Idle: the button posts its code. The worker can't end the job before the
    // window serves its first operation, so the code is still there, and the
    // other job buttons find the mailbox busy; no press is remembered.
    window_->Press(c.button);
    EXPECT_EQ(PeekCommand(), c.code);
    // The inner loop also presses the button just used, so a repeated press is covered along with
    // the other two.
    for (const Case& other : cases) window_->Press(other.button);
    EXPECT_EQ(PeekCommand(), c.code);
    ++expectedRuns[c.slot];
    ASSERT_TRUE(
        window_->PumpUntil([&] { return PeekCommand() == cmdIdle && window_->Enabled(c.button); }));
    // All three counters are compared after each job: {1,0,0}, then {1,1,0}, then {1,1,1}. A press
    // that was remembered, or a code that reached the wrong job, would show as an extra run.
    for (int slot = 0; slot < 3; ++slot) EXPECT_EQ(counted.runs[slot].load(), expectedRuns[slot]);
  }
  // Abort and "..." stay enabled throughout.
  EXPECT_TRUE(window_->Enabled("BitBtn6"));
  EXPECT_TRUE(window_->Enabled("BitBtn4"));
  ASSERT_TRUE(window_->Close());
}

TEST_P(WindowBehaviourTest, SetButtonEnabledTouchesOnlyItsJobButton) {
  // The window is never activated, so there is no worker that could switch buttons at the same
  // time.
  ASSERT_TRUE(window_->Create({}));
  const char* const buttons[] = {"BitBtn1", "BitBtn2", "BitBtn3", "BitBtn4", "BitBtn5", "BitBtn6"};
  const std::pair<JobButton, const char*> jobButtons[] = {{JobButton::BitBtn1, "BitBtn1"},
                                                          {JobButton::BitBtn3, "BitBtn3"},
                                                          {JobButton::BitBtn5, "BitBtn5"}};
  for (const auto& [button, name] : jobButtons) {
    SCOPED_TRACE(name);
    window_->Window().SetButtonEnabled(button, false);
    for (const char* each : buttons) {
      // Compares the texts, since two const char* would compare addresses. With BitBtn3 switched
      // off, the other five must still be enabled.
      EXPECT_EQ(window_->Enabled(each), std::string(each) != name) << each;
    }
    window_->Window().SetButtonEnabled(button, true);
    EXPECT_TRUE(window_->Enabled(name));
  }
}

TEST_P(WindowBehaviourTest, TheProgressBarHoldsItsRangeAndPosition) {
  ASSERT_TRUE(window_->Create({}));
  JobWindow& window = window_->Window();
  window.SetProgressRange(40);
  EXPECT_EQ(window_->ProgressMaximum(), 40);
  EXPECT_EQ(window_->ProgressPosition(), 0);
  // A position inside the range is kept as it is. It also gives the next range change something to
  // reset: 17 would lie beyond the new maximum of 5.
  window.SetProgressPosition(17);
  EXPECT_EQ(window_->ProgressPosition(), 17);
  window.SetProgressRange(5);  // a new range starts at 0 again
  EXPECT_EQ(window_->ProgressMaximum(), 5);
  EXPECT_EQ(window_->ProgressPosition(), 0);
  window.SetProgressPosition(9);  // beyond the range: held at its end
  EXPECT_EQ(window_->ProgressPosition(), 5);
  window.SetProgressPosition(-3);
  EXPECT_EQ(window_->ProgressPosition(), 0);
}

TEST_P(WindowBehaviourTest, TheLogKeepsItsExactTextsAndPausesPerChange) {
  ASSERT_TRUE(window_->Create({}));  // no worker: every pause is the log's
  JobWindow& window = window_->Window();
  // The clock may have counted sleeps already, so the difference is checked: four appends at 100
  // ms give 400 ms of virtual time.
  const std::uint64_t before = clock_.SleptMs();
  window.AppendLog(kSeparator);
  // No line end here: the next append must continue the same line, giving "Detect...Done.".
  window.AppendLog("Detect...");
  window.AppendLog("Done.\r\n");
  window.AppendLog("Serial: 42\r\n");
  EXPECT_EQ(clock_.SleptMs() - before, 4u * 100u);  // one 100 ms pause per change
  EXPECT_EQ(window_->LogText(), kSeparator + "Detect...Done.\r\nSerial: 42\r\n");
  EXPECT_EQ(window_->TextOf("Memo1"), window_->LogText());
}

TEST_P(WindowBehaviourTest, AWindowNeverActivatedStartsAndSavesNothing) {
  ASSERT_TRUE(window_->Create({}));
  EXPECT_EQ(WorkerThread, nullptr);
  // Destroys the window without Close(), to show that the settings are not written for a window
  // whose start-up never ran.
  window_.reset();
  EXPECT_FALSE(std::filesystem::exists(Folder() / "VelaManager.ini"));
  EXPECT_EQ(PeekCommand(), cmdIdle);
}

TEST_P(WindowBehaviourTest, DetectLogsTheDeviceReport) {
  // With no jobs given, the window runs its real ones, which is why a full device report can be
  // expected below.
  ASSERT_TRUE(window_->Create({}));
  ASSERT_TRUE(window_->Start());
  ASSERT_TRUE(RunJob("BitBtn1"));
  EXPECT_TRUE(disabledDuringJob_);
  EXPECT_EQ(window_->LogText(), expected_log::WindowText(expected_log::SampleDetectLog()));
  EXPECT_EQ(window_->TextOf("Memo1"), window_->LogText());
  ASSERT_TRUE(window_->Close());
}

TEST_P(WindowBehaviourTest, UpdateDspWritesTheChosenImageAndTheBarFollowsTheBlocks) {
  BootloaderFirmware::EraseBehaviour erase{};
  erase.durationMs = 2500;  // two status reads before the erase has finished
  sim_.Firmware().SetEraseBehaviour(Processor::kDsp, erase);
  // 1025 bytes are two full blocks of 512 and one byte more, so the third block is nearly all
  // padding and the rounding up is tested.
  const std::vector<std::uint8_t> bytes = PatternBytes(1025);
  const std::filesystem::path image = Folder() / "dsp.bin";
  std::ofstream(image, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(window_->Create({}));
  ASSERT_TRUE(window_->Start());
  window_->AnswerFileDialogWith(image.string());
  window_->Press("BitBtn4");
  ASSERT_TRUE(RunJob("BitBtn3"));
  EXPECT_TRUE(disabledDuringJob_);
  namespace log = expected_log;
  // The expected log starts with the file choice made through the dialog; the update's own lines
  // follow it. The ".." passed to EndedAt stands for the two status reads set up above.
  std::vector<std::string> lines = {log::kSeparator, "Open file...Done."};
  for (const std::string& line :
       log::UpdateLog(Processor::kDsp, log::EndedAt(log::UpdateStep::kDone, "Done.", ".."))) {
    lines.push_back(line);
  }
  EXPECT_EQ(window_->LogText(), log::WindowText(lines));
  EXPECT_EQ(window_->TextOf("Memo1"), window_->LogText());
  // Three blocks: the range is 3 and the last position set is the last block's.
  EXPECT_EQ(window_->ProgressMaximum(), 3);
  EXPECT_EQ(window_->ProgressPosition(), 2);
  std::vector<std::uint8_t> padded = bytes;
  // The last block is filled up with zeros: 3 * 512 = 1536 bytes, of which the last 511 are
  // padding.
  padded.resize(3 * 512, 0x00);
  EXPECT_EQ(sim_.Firmware().Flash(Processor::kDsp), padded);
  EXPECT_EQ(sim_.Firmware().RestartCount(), 1);
  // The job must have closed its device handle by the time the button is enabled again.
  EXPECT_EQ(sim_.OpenHandleCount(), 0);
  ASSERT_TRUE(window_->Close());
}

TEST_P(WindowBehaviourTest, AnUpdateWithoutAChosenFileSaysSoAndTouchesNoDevice) {
  ASSERT_TRUE(window_->Create({}));
  ASSERT_TRUE(window_->Start());
  // Nothing was chosen, so the job ends at the file selection step. The empty transcript below
  // shows that it checks the file before it sends anything to the device.
  ASSERT_TRUE(RunJob("BitBtn5"));
  namespace log = expected_log;
  EXPECT_EQ(
      window_->LogText(),
      log::WindowText(log::UpdateLog(
          Processor::kUi, log::EndedAt(log::UpdateStep::kFileSelection, "Nothing selected!"))));
  EXPECT_TRUE(sim_.Transcript().empty());
  ASSERT_TRUE(window_->Close());
}

// What the window program's session surrounds each of its jobs with, as every
// front end's runner does, whichever skin: a replay without --replay-timing
// runs the job's own waits at once, the update holds off a suspend while it
// writes, and --log records its run.
TEST_P(WindowBehaviourTest, TheSessionRunsAnUpdateAsEveryFrontEndRunsIt) {
  // The recorded update: 4 blocks and 100 bytes, the erase waited for.
  const std::vector<std::uint8_t> bytes = PatternBytes(4 * 512 + 100);
  const std::filesystem::path image = Folder() / "image.bin";
  std::ofstream(image, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  const std::filesystem::path log = Folder() / "runs.log";
  WindowOptions options;
  options.tap.replayPath = std::string(VELA_RECORDINGS_DIR) + "/update-dsp.jsonl";
  options.logFile = log.string();
  RecordingSleepInhibitor inhibitor;
  ScopedSleepInhibitor install(inhibitor);
  {
    WindowSession session(options);
    ASSERT_EQ(session.Problem(), "");
    ASSERT_TRUE(window_->Create(session.Jobs()));
    ASSERT_TRUE(window_->Start());
    window_->AnswerFileDialogWith(image.string());
    window_->Press("BitBtn4");
    clock_.CountSleepsOf(1000);  // the wait before each erase poll
    ASSERT_TRUE(RunJob("BitBtn3"));
    EXPECT_NE(window_->LogText().find("Restart to normal mode...Done.\r\n"), std::string::npos)
        << window_->LogText();
    // The erase polls' seconds passed on the replay's clock; the worker's own
    // mailbox polls and the window's pauses keep the program's.
    EXPECT_EQ(clock_.CountedSleeps(), 0u) << "the job waited on the program's clock";
    EXPECT_EQ(inhibitor.Acquired(), 1);
    EXPECT_EQ(inhibitor.Held(), 0);
    ASSERT_TRUE(window_->Close());
    EXPECT_TRUE(session.Finish().lines.empty());
  }
  std::ifstream in(log);
  std::vector<std::string> records;
  for (std::string line; std::getline(in, line);) records.push_back(line);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find("\"record\":\"start\""), std::string::npos) << records[0];
  EXPECT_NE(records[1].find("\"outcome\":\"succeeded\""), std::string::npos) << records[1];
}

// The window's update policy travels with each request its buttons post: the
// start options' --require-signed refuses a raw image before any device request.
TEST_P(WindowBehaviourTest, TheSessionsPolicyIsTheOneItsUpdatesHonour) {
  const std::string image = WriteFile(Folder() / "raw.bin");
  WindowOptions options;
  options.simulate = true;
  options.requireSigned = true;
  WindowSession session(options);
  ASSERT_EQ(session.Problem(), "");
  ASSERT_TRUE(window_->Create(session.Jobs()));
  ASSERT_TRUE(window_->Start());
  window_->AnswerFileDialogWith(image);
  window_->Press("BitBtn4");
  ASSERT_TRUE(RunJob("BitBtn3"));
  EXPECT_NE(window_->LogText().find("Check file selection...Not a signed package!\r\n"),
            std::string::npos)
      << window_->LogText();
  ASSERT_TRUE(window_->Close());
}
