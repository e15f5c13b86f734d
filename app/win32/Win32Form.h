#pragma once

#include <windows.h>
// windows.h first: commdlg.h builds on its types.
#include <commdlg.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/FormHandlers.h"
#include "app/common/ProductionController.h"
#include "app/common/WindowController.h"
#include "app/win32/FormControls.h"
#include "app/win32/UiCalls.h"
#include "jobs/JobWindow.h"
#include "jobs/Worker.h"

// The main window's skin on Windows: the system's own controls from the form's
// shared description, the window procedure, the marshalling of the worker's
// window operations, the file dialog and the close flow over the message loop.
// What the window does is its controller's (app/common/WindowController.h).
class TForm1 final : public JobWindow,
                     public FormHandlers,
                     private WindowSkin,
                     private ProductionSkin {
 public:
  // Runs the file dialog on a prepared request; true when the user confirmed a file.
  using OpenDialogRunner = std::function<bool(OPENFILENAMEA& request)>;
  // Asks a yes-or-no question; true for yes.
  using QuestionRunner = std::function<bool(const std::string& question)>;

  // production: where the production page's station works and what it records.
  explicit TForm1(WorkerJobs jobs = {}, ProductionSetup production = {});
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

  // The log as appended.
  const std::string& LogText() const { return log_; }
  // The file Edit1 shows: what "Update DSP" and "Update UI" post.
  std::string ChosenFile() const { return ShownFile(); }

  // Replaces the modal run of OpenDialog1 (tests answer the dialog themselves).
  void SetOpenDialogRunner(OpenDialogRunner runner);
  // Replaces the message box of a question (tests answer it themselves).
  void SetQuestionRunner(QuestionRunner runner);

  // Shows a page of PageControl1 as a click on its tab does (0 the first).
  void ShowPage(int index);
  // The production page's controller.
  ProductionController& ProductionPage() { return production_; }

  // The reason handed to the system while an update holds off the end of the
  // session; empty when none is held.
  const std::wstring& ShutdownBlockReason() const { return blockReason_; }

  void FormClose();  // the close request: shutdown work, then the window goes
  // Empty, or why the close-down could not save the window's place.
  const std::string& PlaceProblem() const { return controller_.PlaceProblem(); }

 protected:
  WindowController& Controller() override { return controller_; }
  ProductionController* Production() override { return &production_; }

 private:
  // The message that asks the UI thread to show the station's state.
  static constexpr UINT kRefreshMessage = WM_APP + 2;
  // The skin's side of the controller.
  void SetCaption(const char* caption) override;
  void MoveTo(const WindowPlace& place) override;
  WindowPlace Place() const override;
  std::string ShownFile() const override;
  void ShowFile(const std::string& path) override;
  std::optional<std::string> AskForFile(const std::string& folder) override;
  void RequestClose() override;
  void ScrollLogToEnd() override;

  // The skin's side of the production page's controller.
  ProductionChoices ShownChoices() const override;
  void ShowChoices(const ProductionChoices& choices) override;
  void ShowSlots(const std::vector<SlotRow>& rows) override;
  void ShowText(const char* label, const std::string& text) override;
  void SetEnabled(const char* name, bool enabled) override;
  void RequestRefresh() override;
  bool Ask(const std::string& question) override;

  static LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT DispatchGuarded(UINT message, WPARAM wParam, LPARAM lParam);
  void Command(HWND control, WORD code);
  bool QueryEndSession();
  void EndSession(bool ending);
  void WaitForStopAcknowledgement();
  void CloseDown();
  HWND JobButtonControl(JobButton button) const;

  FormControls controls_;
  UiCalls uiCalls_;
  WindowController controller_;
  ProductionController production_;
  std::atomic<bool> refreshPending_{false};
  bool updateRunning_ = false;  // an update's button is disabled: its job runs
  bool destroyed_ = false;
  std::vector<HWND> tabChain_;  // the table's tab order, as controls
  HWND lastFocus_ = nullptr;
  std::string log_;
  std::wstring blockReason_;
  OpenDialogRunner runOpenDialog_;
  QuestionRunner ask_;
};

// The main window, as the program entry created it.
extern TForm1* Form1;

// Serves one message of the window's thread: keyboard navigation first, then the
// usual translation and dispatch.
void ServeMessage(TForm1& form, const MSG& message);
