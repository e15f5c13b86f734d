// The native window's commands beyond the window behaviour suite: the system's
// file dialog and the request it gets, Abort in the erase wait, and the worker's
// window operations in call order with the log scrolled to its end.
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

using Win32FormCommands = Win32FormTest;

TEST_F(Win32FormCommands, TheDialogAsksForAnExistingFirmwareFileInTheWorkingFolder) {
  auto form = StartForm();
  ASSERT_NE(form, nullptr);
  const std::string image = folder_.Write("DSP_v1.2.BIN", PatternBytes(100));
  AnswerDialogWith(*form, image);
  Click(*form, "BitBtn4");
  EXPECT_EQ(TextOf(form->Control("Edit1")), image);
  EXPECT_EQ(lastFilter_, "Firmware (*.vfw *.bin)|*.VFW;*.BIN|BIN Files (*.bin)|*.BIN|");
  EXPECT_EQ(lastInitialFolder_, WorkingFolder);
  EXPECT_EQ(lastRequest_.hwndOwner, form->Handle());
  EXPECT_NE(lastRequest_.Flags & OFN_FILEMUSTEXIST, 0u);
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
