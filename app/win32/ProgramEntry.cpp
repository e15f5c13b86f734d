#include "app/win32/ProgramEntry.h"

#include <windows.h>
// windows.h first: commctrl.h builds on its types.
#include <commctrl.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/WindowOptions.h"
#include "app/WindowSession.h"
#include "app/common/Guarded.h"
#include "app/win32/ExceptionBox.h"
#include "app/win32/Win32Form.h"
#include "jobs/DeviceText.h"

namespace {

// A recording that cannot be made or read: the window never opens.
constexpr int kExitCannotStart = 2;

// Adds a carriage return only where a newline lacks one: "a\nb" becomes "a\r\nb", while "a\r\nb"
// stays unchanged.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
    out += c;
  }
  return out;
}

// A partial write counts as failure, so the caller moves on to its next outlet.
bool WriteAll(HANDLE to, const std::string& text) {
  DWORD written = 0;
  return WriteFile(to, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

}  // namespace

void TellUser(const std::string& text, bool isError) {
  const std::string lines = WithCrLf(text);
  // A program of the window subsystem gets a standard handle only when its starter
  // handed it one (a pipe, a file, a redirection).
  const HANDLE own = GetStdHandle(isError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (own != nullptr && own != INVALID_HANDLE_VALUE && GetFileType(own) != FILE_TYPE_UNKNOWN &&
      WriteAll(own, lines)) {
    return;
  }
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    // CONOUT$ names the attached console's own screen buffer, so this works even when the standard
    // handles lead elsewhere or are missing.
    const HANDLE console = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    const bool told = console != INVALID_HANDLE_VALUE && WriteAll(console, lines);
    if (console != INVALID_HANDLE_VALUE) CloseHandle(console);
    FreeConsole();
    if (told) return;
  }
  MessageBoxA(nullptr, text.c_str(), "Vela Manager",
              MB_OK | (isError ? MB_ICONERROR : MB_ICONINFORMATION));
}

int RunWindowProgram(int argc, char** argv) {
  const WindowOptions options = ParseWindowOptions(argc, argv);
  if (const std::optional<WindowlessAnswer> answer =
          AnswerFor(options, WindowUsage(UpdateEnding::kWindowsSession))) {
    TellUser(answer->text, answer->isError);
    return answer->status;
  }
  // The application object of this toolkit: the common controls' classes.
  INITCOMMONCONTROLSEX classes{sizeof classes,
                               ICC_TAB_CLASSES | ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&classes);
  int status = 0;
  RunGuarded(
      [&] {
        WindowSession session(options);
        if (!session.Problem().empty()) {
          TellUser("vela-manager: " + session.Problem() + "\n", true);
          status = kExitCannotStart;
          return;
        }
        TForm1 form(session.Jobs(), session.Production());
        if (!form.Create()) throw std::runtime_error("The main window could not be created.");
        Form1 = &form;
        form.Show();
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0) ServeMessage(form, message);
        const WindowSession::End end = session.Finish();
        for (const std::string& line : end.lines) TellUser("vela-manager: " + line + "\n", true);
        status = end.status;
        if (!form.PlaceProblem().empty()) {
          TellUser("vela-manager: " + ShownText(form.PlaceProblem()) + "\n", true);
          // A write that failed: the status an incomplete recording gives.
          if (status < 2) status = 2;
        }
      },
      ShowExceptionBox);
  return status;
}
