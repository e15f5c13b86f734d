// The native window's close flow beyond the window behaviour suite: the system
// menu's close, a close or an abort during an update, the end of the session, a
// worker ended by an exception, and keeping the system awake.
#include "tests/app/win32/Win32FormSupport.h"
// The support header brings windows.h, on whose types commctrl.h builds.
#include <commctrl.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "jobs/CommandMailbox.h"
#include "platform/SleepInhibitor.h"

namespace {

// The size check comes first: with a log shorter than the ending, the unsigned subtraction would
// wrap around.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Adds a start that returns only once the update is visibly writing, so that a close, an abort or
// an end of session sent next lands in the middle of the job. It returns null if the window
// doesn't start or the writing doesn't show in time.
class Win32FormLifecycle : public Win32FormTest {
 protected:
  // A DSP update of blocks blocks under way: the window is writing them.
  std::unique_ptr<TForm1> StartUpdate(int blocks) {
    auto form = StartForm();
    if (!form) return nullptr;
    // One block is 512 bytes of the image, so 600 blocks take a file of 307200 bytes.
    AnswerDialogWith(
        *form, folder_.Write("big.bin", PatternBytes(static_cast<std::size_t>(blocks) * 512)));
    // The file must be chosen before BitBtn3 starts the update; the dialog's answer is set before
    // either press.
    Click(*form, "BitBtn4");
    Click(*form, "BitBtn3");
    const HWND bar = form->Control("pg1");
    // The range equals blocks once the job has set up the bar for this image, and a position above
    // 0 shows that it has moved on from there.
    const bool writing = PumpUntil(*form, [&] {
      return SendMessageA(bar, PBM_GETRANGE, FALSE, 0) == blocks &&
             SendMessageA(bar, PBM_GETPOS, 0, 0) > 0;
    });
    if (!writing) return nullptr;
    return form;
  }
};

TEST_F(Win32FormLifecycle, TheCloseButtonAndTheSystemMenuCloseAlike) {
  for (const bool viaButton : {true, false}) {
    SCOPED_TRACE(viaButton ? "Close" : "system menu");
    auto form = StartForm();
    ASSERT_NE(form, nullptr);
    // Each round uses its own left edge. Both rounds share the test's folder, so with equal places
    // the second could pass on what the first one saved.
    SetWindowPos(form->Handle(), nullptr, viaButton ? 210 : 220, 90, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
    if (viaButton) {
      Click(*form, "BitBtn2");
    } else {
      // Posted, so the close is handled inside the PumpUntil below.
      PostMessageA(form->Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    ASSERT_TRUE(PumpUntil(*form, [&] { return form->Destroyed(); }));
    // The default of -1 matches neither place, so a missing key fails the check.
    EXPECT_EQ(ReadStartUp("Left", -1), viaButton ? 210 : 220);
    EXPECT_EQ(ReadStartUp("Top", -1), 90);
  }
}

TEST_F(Win32FormLifecycle, CloseDuringAnUpdateKeepsTheWindowUntilTheLastLine) {
  const int blocks = 600;
  auto form = StartUpdate(blocks);
  ASSERT_NE(form, nullptr);
  SetWindowPos(form->Handle(), nullptr, 130, 110, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  // Posted rather than sent: a sent close would be served inside this call, and the user thread
  // below would start only after the job's end.
  PostMessageA(form->Handle(), WM_CLOSE, 0, 0);
  // The close request serves the window until the job's last line; meanwhile a user
  // (another thread here) sees the window at work and closes it once more.
  bool sawProgress = false;
  // Plain bools are enough, because the user thread writes them and this thread reads them only
  // after join().
  bool visible = false;
  bool jobButtonDisabled = false;
  std::thread user([&] {
    const HWND bar = form->Control("pg1");
    // The bar belongs to the window's thread, so these reads are answered only while that thread
    // serves messages. A position above 20 therefore shows a window that still responds. The loop
    // gives up after 6000 tries of 5 ms, about 30 seconds.
    for (int i = 0; i < 6000 && !sawProgress; ++i) {
      sawProgress = SendMessageA(bar, PBM_GETPOS, 0, 0) > 20;
      if (!sawProgress) Sleep(5);
    }
    visible = IsWindowVisible(form->Handle()) != FALSE;
    jobButtonDisabled = IsWindowEnabled(form->Control("BitBtn3")) == FALSE;
    // The checks below must hold in spite of this second request: a full image, one restart and
    // the saved place.
    PostMessageA(form->Handle(), WM_CLOSE, 0, 0);
  });
  ASSERT_TRUE(PumpUntil(*form, [&] { return form->Destroyed(); }));
  // The thread uses form and the local flags, so it has to end before they are read or go out of
  // scope.
  user.join();
  EXPECT_TRUE(sawProgress);
  EXPECT_TRUE(visible);
  EXPECT_TRUE(jobButtonDisabled);
  EXPECT_TRUE(
      EndsWith(form->LogText(), "Write firmware...Done.\r\nRestart to normal mode...Done.\r\n"))
      << form->LogText();
  // The close doesn't cut the image short: the device holds all 600 blocks.
  EXPECT_EQ(static_cast<int>(sim_.Firmware().BlockAddresses(Processor::kDsp).size()), blocks);
  EXPECT_EQ(sim_.Firmware().RestartCount(), 1);
  EXPECT_EQ(sim_.OpenHandleCount(), 0);
  EXPECT_EQ(PeekCommand(), cmdIdle);
  EXPECT_EQ(ReadStartUp("Left", -1), 130);
  EXPECT_EQ(ReadStartUp("Top", -1), 110);
}

TEST_F(Win32FormLifecycle, AbortStillStopsAnUpdateAfterClose) {
  const int blocks = 600;
  auto form = StartUpdate(blocks);
  ASSERT_NE(form, nullptr);
  PostMessageA(form->Handle(), WM_CLOSE, 0, 0);
  std::thread user([&] {
    // Waits until the bar has passed 10, so that the press comes while blocks are being written.
    for (int i = 0; i < 6000 && SendMessageA(form->Control("pg1"), PBM_GETPOS, 0, 0) <= 10; ++i) {
      Sleep(5);
    }
    // Sent from another thread, the click still runs on the window's thread, which has to be
    // serving messages for this call to return.
    SendMessageA(form->Control("BitBtn6"), BM_CLICK, 0, 0);
  });
  ASSERT_TRUE(PumpUntil(*form, [&] { return form->Destroyed(); }));
  user.join();
  // The abort line stays the last one; the restart that follows shows only in the device's count.
  EXPECT_TRUE(EndsWith(form->LogText(), "Write firmware...User abort.\r\n")) << form->LogText();
  EXPECT_LT(sim_.Firmware().BlockAddresses(Processor::kDsp).size(),
            static_cast<std::size_t>(blocks));
  EXPECT_EQ(sim_.Firmware().RestartCount(), 1);
  // The settings file is there once the window has gone, although the update was aborted.
  EXPECT_TRUE(std::filesystem::exists(folder_.Path("VelaManager.ini")));
}

TEST_F(Win32FormLifecycle, EndOfSessionDuringAnUpdateStopsItAndRestartsTheDeviceBeforeReturning) {
  auto form = StartUpdate(300);
  ASSERT_NE(form, nullptr);
  // Asked first: the end is let through, with the reason the system shows.
  EXPECT_EQ(SendMessageA(form->Handle(), WM_QUERYENDSESSION, 0, 0), TRUE);
  // Only the word is looked for, so the rest of the reason's wording is free to change.
  EXPECT_NE(form->ShutdownBlockReason().find(L"firmware"), std::wstring::npos);
  // Moved before the end is announced, because the place is saved while WM_ENDSESSION is handled.
  SetWindowPos(form->Handle(), nullptr, 150, 160, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  // Then told: when this returns, the process may be ended at once.
  SendMessageA(form->Handle(), WM_ENDSESSION, TRUE, 0);
  // Nothing is pumped between that message and these checks, so the abort, the restart, the closed
  // handles, the worker's end and the saved place must all be complete when SendMessageA returns.
  EXPECT_TRUE(EndsWith(form->LogText(), "Write firmware...User abort.\r\n")) << form->LogText();
  EXPECT_EQ(sim_.Firmware().RestartCount(), 1);
  EXPECT_EQ(sim_.OpenHandleCount(), 0);
  EXPECT_EQ(WorkerThread, nullptr);
  EXPECT_EQ(ReadStartUp("Left", -1), 150);
  EXPECT_EQ(ReadStartUp("Top", -1), 160);
  EXPECT_TRUE(form->ShutdownBlockReason().empty());
}

TEST_F(Win32FormLifecycle, AnEndOfSessionThatIsCalledOffLeavesTheUpdateRunning) {
  auto form = StartUpdate(100);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(SendMessageA(form->Handle(), WM_QUERYENDSESSION, 0, 0), TRUE);
  // FALSE says that the session goes on after all: the reason is withdrawn, and the worker is left
  // to write to its last line.
  SendMessageA(form->Handle(), WM_ENDSESSION, FALSE, 0);
  EXPECT_TRUE(form->ShutdownBlockReason().empty());
  ASSERT_TRUE(PumpUntil(*form, [&] { return PeekCommand() == cmdIdle; }));
  EXPECT_TRUE(
      EndsWith(form->LogText(), "Write firmware...Done.\r\nRestart to normal mode...Done.\r\n"))
      << form->LogText();
  ASSERT_TRUE(CloseAndWait(*form));
}

TEST_F(Win32FormLifecycle, AWorkerEndedByAnExceptionDoesNotHoldUpTheClose) {
  WorkerJobs jobs;
  // Only the detect job is replaced; BitBtn1 is the button that runs it.
  jobs.detect = [](JobWindow&) -> JobOutcome { throw std::runtime_error("job failed"); };
  auto form = StartForm(jobs);
  ASSERT_NE(form, nullptr);
  Click(*form, "BitBtn1");
  // Waits for the thread itself to end, so that the close below meets a worker that can no longer
  // answer.
  ASSERT_TRUE(PumpUntil(*form, [] { return WorkerThread->HasEnded(); }));
  // Nothing acknowledges the stop any more: the close goes on all the same.
  EXPECT_FALSE(IsWindowEnabled(form->Control("BitBtn1")));
  SetWindowPos(form->Handle(), nullptr, 170, 130, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ASSERT_TRUE(CloseAndWait(*form));
  EXPECT_EQ(ReadStartUp("Left", -1), 170);
  EXPECT_EQ(ReadStartUp("Top", -1), 130);
}

TEST_F(Win32FormLifecycle, NoBlockingReasonWhileNoUpdateRuns) {
  auto form = StartForm();
  ASSERT_NE(form, nullptr);
  // The query is answered with TRUE with or without an update; only the reason differs.
  EXPECT_EQ(SendMessageA(form->Handle(), WM_QUERYENDSESSION, 0, 0), TRUE);
  EXPECT_TRUE(form->ShutdownBlockReason().empty());
  ASSERT_TRUE(CloseAndWait(*form));
}

// Counts the requests to keep the system awake and how many are held.
class CountingSleepInhibitor final : public SleepInhibitor {
 public:
  // acquired only goes up, while held falls again when the returned object is destroyed. Together
  // they tell one long hold from several short ones.
  std::unique_ptr<SleepInhibition> Acquire() override {
    ++acquired;
    ++held;
    return std::make_unique<Held>(held);
  }
  std::atomic<int> acquired{0};
  std::atomic<int> held{0};

 private:
  struct Held final : SleepInhibition {
    // Keeps a reference to the inhibitor's own counter, so the inhibitor must outlive each hold it
    // gives out.
    explicit Held(std::atomic<int>& count) : count(count) {}
    ~Held() override { --count; }
    std::atomic<int>& count;
  };
};

TEST_F(Win32FormLifecycle, TheSystemIsKeptAwakeOnlyWhileAnUpdateRuns) {
  // Declared before the form, so it is destroyed after it.
  CountingSleepInhibitor inhibitor;
  SetActiveSleepInhibitor(&inhibitor);
  auto form = StartForm();
  ASSERT_NE(form, nullptr);
  AnswerDialogWith(*form, folder_.Write("dsp.bin", PatternBytes(2000)));
  Click(*form, "BitBtn4");
  // Stays at -1 if the line never appears, which differs from a line seen with nothing held.
  int heldWhileWriting = -1;
  WatchLog(*form, [&](const std::string& log) {
    if (EndsWith(log, "Write firmware...")) heldWhileWriting = inhibitor.held;
  });
  Click(*form, "BitBtn3");
  ASSERT_TRUE(PumpUntil(
      *form, [&] { return EndsWith(form->LogText(), "Restart to normal mode...Done.\r\n"); }));
  // The last line on show doesn't yet mean that the command is over, so the counts are read only
  // once the mailbox is idle.
  ASSERT_TRUE(PumpUntil(*form, [] { return PeekCommand() == cmdIdle; }));
  EXPECT_EQ(heldWhileWriting, 1);
  EXPECT_EQ(inhibitor.held, 0);
  EXPECT_EQ(inhibitor.acquired, 1);
  ASSERT_TRUE(CloseAndWait(*form));
  // The inhibitor is a local, so the pointer to it is withdrawn before it goes out of scope.
  SetActiveSleepInhibitor(nullptr);
}

}  // namespace
