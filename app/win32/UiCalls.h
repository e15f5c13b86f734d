#pragma once

#include <windows.h>

#include <functional>

// Carries calls from other threads onto the thread of one window (the UI thread),
// in the order they were made, and lets each caller wait until its call has run.
// Each call is a message sent to the window: the system delivers sent messages
// only on the window's own thread, whenever that thread retrieves messages (its
// message loop, a modal dialog's loop, the shutdown's wait), and returns to the
// sender when the window procedure has returned. A call made on the window's own
// thread runs at once: a message sent to oneself would run it too, but going
// round the system adds nothing.
class UiCalls {
 public:
  // The message that carries a call; lParam points to the call.
  static constexpr UINT kCallMessage = WM_APP + 1;

  // Serves calls through window; call on the window's thread before other threads
  // call Call.
  void Bind(HWND window);

  // Runs call on the window's thread and returns when it has run. Once the window
  // is gone, a call from another thread is dropped.
  void Call(const std::function<void()>& call) const;

  // For the window procedure: runs the call that a kCallMessage carries.
  static void Serve(LPARAM lParam);

 private:
  HWND window_ = nullptr;
  DWORD thread_ = 0;
};
