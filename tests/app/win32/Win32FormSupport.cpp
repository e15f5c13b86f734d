/*
 * Serves a window's messages while a test waits, and starts, presses, reads and closes the window.
 * The test's thread is also the window's thread, so a posted message has no effect until PumpUntil
 * takes it; StartForm and CloseAndWait both wait that way. AnswerDialogWith puts a callable in
 * place of the file dialog, so it has to be called before the button that opens the dialog is
 * pressed. That callable stores the request in the fixture, where the test reads it afterwards.
 */
#include "tests/app/win32/Win32FormSupport.h"

#include <commctrl.h>

#include <cstring>
#include <utility>

#include "jobs/CommandMailbox.h"
#include "platform/DevicePlatform.h"
#include "tests/app/StartUpSettings.h"

bool PumpUntil(TForm1& form, const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message != WM_QUIT) ServeMessage(form, message);
      // Asked after each message, so a state that lasts only until the next one isn't missed.
      if (done()) return true;
    }
    if (done()) return true;
    if (GetTickCount64() >= end) return false;
    // Sleeps until a message arrives, but 5 ms at most, since done() may depend on something
    // another thread changes without sending a message.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

namespace {

using LogWatch = std::function<void(const std::string& log)>;

LRESULT CALLBACK WatchedMemo(HWND memo, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                             DWORD_PTR data) {
  auto* watch = reinterpret_cast<LogWatch*>(data);
  // The last message a window gets, and so the place to unhook and free the watch.
  if (message == WM_NCDESTROY) {
    RemoveWindowSubclass(memo, WatchedMemo, 0);
    delete watch;
    return DefSubclassProc(memo, message, wParam, lParam);
  }
  // The control takes the text first, so a watch that reads it or presses a button finds the new
  // line in place.
  const LRESULT result = DefSubclassProc(memo, message, wParam, lParam);
  if (message == WM_SETTEXT) (*watch)(reinterpret_cast<const char*>(lParam));
  return result;
}

}  // namespace

void WatchLog(TForm1& form, std::function<void(const std::string& log)> watch) {
  // The subclass owns this heap copy until WatchedMemo deletes it.
  SetWindowSubclass(form.Control("Memo1"), WatchedMemo, 0,
                    reinterpret_cast<DWORD_PTR>(new LogWatch(std::move(watch))));
}

RECT PlaceIn(HWND control, HWND parent) {
  RECT r{};
  GetWindowRect(control, &r);
  // The RECT is mapped as two points, its top left and bottom right corners.
  MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::string ClassOf(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

std::string TextOf(HWND window) {
  const LRESULT length = SendMessageA(window, WM_GETTEXTLENGTH, 0, 0);
  // One more than the length, for the closing zero: a text of 5 characters gets 6 bytes and is cut
  // back to the 5 reported as copied.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const LRESULT got =
      SendMessageA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(got));
  return text;
}

std::unique_ptr<TForm1> Win32FormTest::StartForm(WorkerJobs jobs) {
  auto form = std::make_unique<TForm1>(std::move(jobs));
  if (!form->Create()) return nullptr;
  form->Show();
  if (!PumpUntil(
          *form, [] { return WorkerThread != nullptr; }, 10000))
    return nullptr;
  return form;
}

void Win32FormTest::Click(TForm1& form, const char* button) {
  SendMessageA(form.Control(button), BM_CLICK, 0, 0);
}

bool Win32FormTest::CloseAndWait(TForm1& form) {
  PostMessageA(form.Handle(), WM_CLOSE, 0, 0);
  return PumpUntil(form, [&] { return form.Destroyed(); });
}

int Win32FormTest::ReadStartUp(const char* key, int def) const {
  return ReadStartUpIn(folder_.Path(""), key, def);
}

void Win32FormTest::WriteStartUp(int left, int top) const {
  WriteStartUpIn(folder_.Path(""), left, top);
}

void Win32FormTest::AnswerDialogWith(TForm1& form, const std::string& path) {
  // The callable captures the fixture, which must outlive the form.
  form.SetOpenDialogRunner([this, path](OPENFILENAMEA& request) {
    lastRequest_ = request;
    // The filter is a list of zero-ended texts closed by an empty one.
    lastFilter_.clear();
    // Each text is followed by a bar, so "A", "*.a" and the empty end become "A|*.a|".
    for (const char* p = request.lpstrFilter; p != nullptr && *p != '\0'; p += std::strlen(p) + 1) {
      lastFilter_ += p;
      lastFilter_ += '|';
    }
    lastInitialFolder_ = request.lpstrInitialDir != nullptr ? request.lpstrInitialDir : "";
    if (path.empty() || path.size() + 1 > request.nMaxFile) return false;
    std::memcpy(request.lpstrFile, path.c_str(), path.size() + 1);
    return true;
  });
}
