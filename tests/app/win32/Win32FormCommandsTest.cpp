// The buttons pressed through the controls themselves (BM_CLICK) with the real jobs
// on the simulated device: the log read back with WM_GETTEXT, the progress bar with
// PBM_GETPOS, the job's button while the job runs.
#include "tests/app/win32/Win32FormSupport.h"
// The support header brings windows.h, on whose types commctrl.h builds.
#include <commctrl.h>

#include <dlgs.h>

#include <atomic>
#include <string>
#include <thread>

#include "jobs/CommandMailbox.h"

namespace {

const std::string kSeparator = std::string(51, '-') + "\r\n";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class Win32FormCommands : public Win32FormTest {
 protected:
  // Presses a job button and serves the window until the job has run to its end;
  // records whether the button was disabled meanwhile.
  bool RunJob(TForm1& form, const char* button) {
    Click(form, button);
    const HWND b = form.Control(button);
    disabledDuringJob_ = PumpUntil(form, [&] { return !IsWindowEnabled(b); });
    return PumpUntil(form, [&] { return IsWindowEnabled(b) && PeekCommand() == cmdIdle; });
  }

  bool disabledDuringJob_ = false;
};

TEST_F(Win32FormCommands, ChoosingAFileShowsItsPathAndLogsDone) {
  auto form = StartForm();
  ASSERT_NE(form, nullptr);
  const std::string image = folder_.Write("DSP_v1.2.BIN", PatternBytes(100));
  AnswerDialogWith(*form, image);
  Click(*form, "BitBtn4");
  EXPECT_EQ(TextOf(form->Control("Edit1")), image);
  EXPECT_EQ(TextOf(form->Control("Memo1")), kSeparator + "Open file...Done.\r\n");
  EXPECT_EQ(lastFilter_, "Firmware (*.vfw *.bin)|*.VFW;*.BIN|BIN Files (*.bin)|*.BIN|");
  EXPECT_EQ(lastInitialFolder_, WorkingFolder);
  EXPECT_EQ(lastRequest_.hwndOwner, form->Handle());
  EXPECT_NE(lastRequest_.Flags & OFN_FILEMUSTEXIST, 0u);
  ASSERT_TRUE(CloseAndWait(*form));
}

TEST_F(Win32FormCommands, CancellingTheDialogClearsTheFieldAndLogsCancelled) {
  auto form = StartForm();
  ASSERT_NE(form, nullptr);
  AnswerDialogWith(*form, folder_.Write("old.bin", PatternBytes(10)));
  Click(*form, "BitBtn4");
  ASSERT_NE(TextOf(form->Control("Edit1")), "");
  AnswerDialogWith(*form, "");
  Click(*form, "BitBtn4");
  EXPECT_EQ(TextOf(form->Control("Edit1")), "");
  EXPECT_TRUE(EndsWith(TextOf(form->Control("Memo1")), kSeparator + "Open file...Cancelled.\r\n"));
  ASSERT_TRUE(CloseAndWait(*form));
}

// The system's own dialog, answered as a user does: a path typed into its name field.
TEST_F(Win32FormCommands, TheSystemFileDialogTakesATypedPath) {
  auto form = StartForm();
  ASSERT_NE(form, nullptr);
  const std::string image = folder_.Write("typed.bin", PatternBytes(700));
  const HWND owner = form->Handle();
  std::atomic<bool> answered{false};
  std::atomic<bool> servedWhileOpen{false};
  std::thread user([&] {
    HWND dialog = nullptr;
    for (int i = 0; i < 6000 && dialog == nullptr; ++i) {
      const HWND found = FindWindowA("#32770", nullptr);
      if (found != nullptr && GetWindow(found, GW_OWNER) == owner) {
        dialog = found;
      } else {
        Sleep(10);
      }
    }
    if (dialog == nullptr) return;
    // The worker's window operations go on while the dialog is open.
    form->AppendLog("from the worker\r\n");
    servedWhileOpen = IsWindow(dialog) != FALSE;
    // Typed once the dialog is up: its start-up fills the name field itself. The
    // name field is a combo box in the explorer dialog, an edit in the old one.
    char typed[MAX_PATH] = {};
    for (int i = 0; i < 500 && image != typed; ++i) {
      Sleep(10);
      if (!IsWindowVisible(dialog)) continue;
      const int field = GetDlgItem(dialog, cmb13) != nullptr ? cmb13 : edt1;
      SetDlgItemTextA(dialog, field, image.c_str());
      GetDlgItemTextA(dialog, field, typed, sizeof typed);
    }
    PostMessageA(dialog, WM_COMMAND, IDOK, 0);
    answered = true;
    // Never leave the test hanging on a dialog that didn't take the answer.
    for (int i = 0; i < 500 && IsWindow(dialog); ++i) Sleep(10);
    if (IsWindow(dialog)) PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
  });
  Click(*form, "BitBtn4");  // returns when the dialog has gone
  user.join();
  ASSERT_TRUE(answered);
  EXPECT_TRUE(servedWhileOpen);
  EXPECT_EQ(TextOf(form->Control("Edit1")), image);
  EXPECT_EQ(TextOf(form->Control("Memo1")),
            kSeparator + "Open file...from the worker\r\nDone.\r\n");
  ASSERT_TRUE(CloseAndWait(*form));
}

TEST_F(Win32FormCommands, DetectLogsTheDeviceReport) {
  auto form = StartForm();
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(RunJob(*form, "BitBtn1"));
  EXPECT_TRUE(disabledDuringJob_);
  EXPECT_EQ(TextOf(form->Control("Memo1")), kSeparator +
                                                "Looking for Vela bootloader...Done.\r\n"
                                                "Reading details...Done.\r\n"
                                                "---------------------\r\n"
                                                "DSP Details:\r\n"
                                                "Dev ID:\tVela bootloader, ORBIS 2014\r\n"
                                                "Build:\t1.2.3.4 d\r\n"
                                                "Dev SN:\tA1B2C3\r\n"
                                                "HW Ver:\t0.2\r\n"
                                                "---------------------\r\n"
                                                "UI CPU Details:\r\n"
                                                "Build:\t2.0.1.7\r\n"
                                                "Dev ID:\tT\r\n");
  EXPECT_EQ(TextOf(form->Control("Memo1")), form->LogText());
  ASSERT_TRUE(CloseAndWait(*form));
}

TEST_F(Win32FormCommands, UpdateDspWritesTheChosenImageAndTheBarFollowsTheBlocks) {
  auto form = StartForm();
  ASSERT_NE(form, nullptr);
  const std::vector<std::uint8_t> bytes = PatternBytes(1025);
  AnswerDialogWith(*form, folder_.Write("dsp.bin", bytes));
  Click(*form, "BitBtn4");
  const HWND bar = form->Control("pg1");
  ASSERT_TRUE(RunJob(*form, "BitBtn3"));
  EXPECT_TRUE(disabledDuringJob_);
  EXPECT_EQ(TextOf(form->Control("Memo1")), kSeparator + "Open file...Done.\r\n" + kSeparator +
                                                "DSP Firmware update:\r\n"
                                                "Check file selection...Done.\r\n"
                                                "Trying to establish connection...Done.\r\n"
                                                "Send erase command...Done.\r\n"
                                                "Waiting erase completion.....Done.\r\n"
                                                "Write firmware...Done.\r\n"
                                                "Restart to normal mode...Done.\r\n");
  // Three blocks: the range is 3 and the last position set is the last block's.
  EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, FALSE, 0), 3);
  EXPECT_EQ(SendMessageA(bar, PBM_GETRANGE, TRUE, 0), 0);
  EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 2);
  std::vector<std::uint8_t> padded = bytes;
  padded.resize(3 * 512, 0x00);
  EXPECT_EQ(sim_.Firmware().Flash(Processor::kDsp), padded);
  EXPECT_EQ(sim_.Firmware().RestartCount(), 1);
  EXPECT_EQ(sim_.OpenHandleCount(), 0);
  ASSERT_TRUE(CloseAndWait(*form));
}

TEST_F(Win32FormCommands, UpdateWithoutAChosenFileSaysSo) {
  auto form = StartForm();
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(RunJob(*form, "BitBtn5"));
  EXPECT_TRUE(EndsWith(form->LogText(), "Check file selection...Nothing selected!\r\n"));
  EXPECT_TRUE(sim_.Transcript().empty());
  ASSERT_TRUE(CloseAndWait(*form));
}

TEST_F(Win32FormCommands, AbortDuringTheEraseWaitStopsTheUpdateAndRestartsTheDevice) {
  auto form = StartForm();
  ASSERT_NE(form, nullptr);
  AnswerDialogWith(*form, folder_.Write("dsp.bin", PatternBytes(4096)));
  Click(*form, "BitBtn4");
  // Abort pressed as the erase wait's line appears; the worker waits for that line
  // to be shown, so the press lands while it is in the erase wait.
  bool pressed = false;
  WatchLog(*form, [&](const std::string& log) {
    if (!pressed && EndsWith(log, "Waiting erase completion...")) {
      pressed = true;
      Click(*form, "BitBtn6");
    }
  });
  Click(*form, "BitBtn3");
  ASSERT_TRUE(PumpUntil(*form, [&] {
    return IsWindowEnabled(form->Control("BitBtn3")) && PeekCommand() == cmdIdle;
  }));
  EXPECT_TRUE(pressed);
  // The device is restarted all the same; the log's last line says why it stopped.
  EXPECT_TRUE(EndsWith(form->LogText(), "Waiting erase completion...User abort.\r\n"))
      << form->LogText();
  EXPECT_TRUE(sim_.Firmware().BlockAddresses(Processor::kDsp).empty());
  EXPECT_EQ(sim_.Firmware().RestartCount(), 1);
  ASSERT_TRUE(CloseAndWait(*form));
}

TEST_F(Win32FormCommands, AJobButtonPostsOnlyWhenTheMailboxIsIdle) {
  auto form = StartForm();
  ASSERT_NE(form, nullptr);
  // A code the worker leaves where it is: Detect finds the mailbox taken.
  constexpr std::uint8_t kForeign = 0x7F;
  PostCommand(kForeign);
  Click(*form, "BitBtn1");
  EXPECT_EQ(PeekCommand(), kForeign);
  // Idle: Detect posts its code. The worker can't end the job before the window
  // serves its first operation, so the code is still there.
  CommandMailbox.Clear();
  Click(*form, "BitBtn1");
  EXPECT_EQ(PeekCommand(), cmdDetect);
  // Update DSP pressed while the detection waits or runs: nothing runs after it.
  Click(*form, "BitBtn3");
  EXPECT_EQ(PeekCommand(), cmdDetect);
  ASSERT_TRUE(PumpUntil(*form, [&] {
    return PeekCommand() == cmdIdle && IsWindowEnabled(form->Control("BitBtn1"));
  }));
  EXPECT_NE(form->LogText().find("Dev ID:\tT\r\n"), std::string::npos) << form->LogText();
  EXPECT_EQ(form->LogText().find("DSP Firmware update:"), std::string::npos);
  // Abort and "..." stay enabled throughout.
  EXPECT_TRUE(IsWindowEnabled(form->Control("BitBtn6")));
  EXPECT_TRUE(IsWindowEnabled(form->Control("BitBtn4")));
  ASSERT_TRUE(CloseAndWait(*form));
}

TEST_F(Win32FormCommands, WindowOperationsFromTheWorkerRunInCallOrderOnTheWindowsThread) {
  auto form = StartForm();
  ASSERT_NE(form, nullptr);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 60; ++i) form->AppendLog(std::to_string(i) + ",\r\n");
    form->SetProgressRange(40);
    form->SetProgressPosition(17);
    done = true;
  });
  ASSERT_TRUE(PumpUntil(*form, [&] { return done.load(); }));
  worker.join();
  std::string expected;
  for (int i = 0; i < 60; ++i) expected += std::to_string(i) + ",\r\n";
  const HWND memo = form->Control("Memo1");
  EXPECT_EQ(TextOf(memo), expected);
  // Scrolled to the end: the last line is in view, the first long gone.
  const LRESULT lines = SendMessageA(memo, EM_GETLINECOUNT, 0, 0);
  const LRESULT firstVisible = SendMessageA(memo, EM_GETFIRSTVISIBLELINE, 0, 0);
  EXPECT_GT(firstVisible, 20);
  EXPECT_GE(firstVisible + 249 / 11, lines - 1) << firstVisible << " of " << lines;
  EXPECT_EQ(SendMessageA(form->Control("pg1"), PBM_GETRANGE, FALSE, 0), 40);
  EXPECT_EQ(SendMessageA(form->Control("pg1"), PBM_GETPOS, 0, 0), 17);
  // Each change of the log paused 100 ms on the clock.
  EXPECT_GE(clock_.SleptMs(), 60u * 100u);
  ASSERT_TRUE(CloseAndWait(*form));
}

}  // namespace
