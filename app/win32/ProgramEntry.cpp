#include "app/win32/ProgramEntry.h"

#include <windows.h>
// windows.h first: commctrl.h builds on its types.
#include <commctrl.h>

#include <stdexcept>
#include <vector>

#include "app/win32/ExceptionBox.h"
#include "app/win32/Win32Form.h"
#include "app/win32/WindowOptions.h"
#include "devices/DeviceChoice.h"

namespace {

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
    out += c;
  }
  return out;
}

bool WriteAll(HANDLE to, const std::string& text) {
  DWORD written = 0;
  return WriteFile(to, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

}  // namespace

int RunGuarded(const std::function<void()>& steps,
               const std::function<void(const std::string& message)>& showException) {
  try {
    steps();
  } catch (...) {
    showException(MessageOf(std::current_exception()));
  }
  return 0;
}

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

int RunWindowProgram(int argc, char** argv, const char* version) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const WindowOptions options = ParseWindowOptions(args, version);
  switch (options.action) {
    case WindowOptions::Action::kHelp:
    case WindowOptions::Action::kVersion:
      TellUser(options.text, false);
      return 0;
    case WindowOptions::Action::kUsageError:
      TellUser("vela-manager: " + options.text + "\nRun with --help for more information.\n", true);
      return kExitUsageError;
    case WindowOptions::Action::kRunWindow:
      break;
  }
  // The application object of this toolkit: the common controls' classes.
  INITCOMMONCONTROLSEX classes{sizeof classes, ICC_TAB_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&classes);
  return RunGuarded(
      [&] {
        // Declared before the window, so the device outlives the window's shutdown
        // and its worker.
        const ChosenDevice device(options.simulate);
        TForm1 form;
        if (!form.Create()) throw std::runtime_error("The main window could not be created.");
        Form1 = &form;
        form.Show();
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0) ServeMessage(form, message);
      },
      ShowExceptionBox);
}
