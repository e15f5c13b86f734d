/*
 * Lends the caller's function object to the window's thread by address; SendMessageA blocks until
 * Serve has run it.
 */
#include "app/win32/UiCalls.h"

void UiCalls::Bind(HWND window) {
  window_ = window;
  thread_ = GetWindowThreadProcessId(window, nullptr);
}

void UiCalls::Call(const std::function<void()>& call) const {
  // Before Bind, calls run on the caller's thread.
  if (window_ == nullptr || GetCurrentThreadId() == thread_) {
    call();
    return;
  }
  SendMessageA(window_, kCallMessage, 0, reinterpret_cast<LPARAM>(&call));
}

void UiCalls::Serve(LPARAM lParam) {
  (*reinterpret_cast<const std::function<void()>*>(lParam))();
}
