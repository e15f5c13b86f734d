#pragma once

#include <windows.h>
// windows.h first: commdlg.h builds on its types.
#include <commdlg.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/win32/FormControls.h"
#include "app/win32/UiCalls.h"
#include "jobs/JobWindow.h"
#include "jobs/Worker.h"

// The main window on Windows, built with the system's own controls from the form's
// shared description. Besides its controls it carries the program's start-up (at
// the first activation) and shutdown (in the close request, before the window is
// destroyed), and it is the window the worker and the jobs report to.
class TForm1 final : public JobWindow {
 public:
  // Runs the file dialog on a prepared request; true when the user confirmed a file.
  using OpenDialogRunner = std::function<bool(OPENFILENAMEA& request)>;

  explicit TForm1(WorkerJobs jobs = {});
  // A window still standing gets the shutdown work, then goes.
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Creates the window, centred on the desktop, hidden. False when the system
  // refused a window or a control.
  bool Create();
  // Shows the window and activates it (the first activation runs the start-up).
  void Show();

  HWND Handle() const { return controls_.form; }
  // The control of that component name (nullptr for none).
  HWND Control(const char* name) const { return controls_.Find(name); }
  // True once the window has been destroyed.
  bool Destroyed() const { return destroyed_; }

  // Handles keyboard navigation for a message of this window's thread (Tab and
  // Shift+Tab along the tab order, Enter on a button); true when it was used.
  bool PreTranslate(const MSG& message);

  // Window operations for the worker and the jobs: carried out on the UI thread in
  // call order while a caller on another thread waits; run directly on the UI thread.
  void AppendLog(const std::string& text) override;
  void SetProgressRange(int max) override;
  void SetProgressPosition(int pos) override;
  void SetButtonEnabled(JobButton button, bool enabled) override;
  std::string SelectedFileName() override;

  // The log as appended.
  const std::string& LogText() const { return log_; }

  // Replaces the modal run of OpenDialog1 (tests answer the dialog themselves).
  void SetOpenDialogRunner(OpenDialogRunner runner);

  // The reason handed to the system while an update holds off the end of the
  // session; empty when none is held.
  const std::wstring& ShutdownBlockReason() const { return blockReason_; }

  void FormActivate();
  void FormClose();  // the close request: shutdown work, then the window goes
  void BitBtn1Click();
  void BitBtn2Click();
  void BitBtn3Click();
  void BitBtn4Click();
  void BitBtn5Click();
  void BitBtn6Click();
  void Memo1Change();

 private:
  static LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT DispatchGuarded(UINT message, WPARAM wParam, LPARAM lParam);
  void Command(HWND control);
  bool QueryEndSession();
  void EndSession(bool ending);
  void BeginShutdown();
  void WaitForStopAcknowledgement();
  void FinishShutdown();
  void PostJobIfIdle(std::uint8_t code);
  HWND JobButtonControl(JobButton button) const;

  WorkerJobs jobs_;
  FormControls controls_;
  UiCalls uiCalls_;
  std::unique_ptr<Worker> worker_;
  bool started_ = false;
  // The settings file chosen at start-up (app/common/SettingsLocation.h); the
  // shutdown writes the same one, whatever the current folder is by then.
  std::string settingsFile_;
  bool updateRunning_ = false;  // an update's button is disabled: its job runs
  bool closing_ = false;
  bool shutdownDone_ = false;
  bool destroyed_ = false;
  std::vector<HWND> tabChain_;  // the table's tab order, as controls
  HWND lastFocus_ = nullptr;
  std::string log_;
  std::wstring blockReason_;
  OpenDialogRunner runOpenDialog_;
};

// The main window, as the program entry created it.
extern TForm1* Form1;
// The working folder found at start-up, separator included; empty until then.
extern std::string WorkingFolder;
// The one worker, from the first activation to the shutdown.
extern Worker* WorkerThread;

// Serves one message of the window's thread: keyboard navigation first, then the
// usual translation and dispatch.
void ServeMessage(TForm1& form, const MSG& message);
