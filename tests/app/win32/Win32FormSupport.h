#pragma once

// Fixtures for the Win32 window's tests: a fresh current folder per test, the
// simulated device on a virtual clock, and a message pump that serves the window
// while a test waits.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/win32/Win32Form.h"
#include "tests/app/window/WindowTestState.h"

// Serves the thread's messages as the program's loop does until done() holds or
// timeoutMs of real time have passed; true when done() held. A quit message (the
// window's end) is dropped.
bool PumpUntil(TForm1& form, const std::function<bool()>& done, DWORD timeoutMs = 30000);

// Calls watch with the log's whole text each time the window sets it, on the
// window's thread while the worker waits for that change: the moment a user sees
// the line. Lasts as long as the window.
void WatchLog(TForm1& form, std::function<void(const std::string& log)> watch);

// A control's place relative to another window's client area.
RECT PlaceIn(HWND control, HWND parent);
std::string ClassOf(HWND window);
std::string TextOf(HWND window);  // WM_GETTEXT, as another program would read it

// The current folder is a fresh one for the test (the settings file lands there);
// the simulated device with one bootloader runs on a virtual clock.
class Win32FormTest : public ::testing::Test {
 protected:
  // A window made and shown: activated, so its start-up has run.
  std::unique_ptr<TForm1> StartForm(WorkerJobs jobs = {});

  // Presses a button as the user does, through the button itself.
  static void Click(TForm1& form, const char* button);
  // Closes the window through its close request and serves it to its end.
  bool CloseAndWait(TForm1& form);

  int ReadStartUp(const char* key, int def) const;
  void WriteStartUp(int left, int top) const;

  // The file dialog answered with path (empty: cancelled); the request it got is kept.
  void AnswerDialogWith(TForm1& form, const std::string& path);

  WindowTestState state_{500};
  ImageFolder& folder_ = state_.folder;
  VirtualClock& clock_ = state_.clock;
  SimPlatform& sim_ = state_.sim;
  OPENFILENAMEA lastRequest_{};
  std::string lastFilter_;
  std::string lastInitialFolder_;
};
