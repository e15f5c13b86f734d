#include <io.h>
#include <windows.h>

#include <atomic>

#include "cli/ConsoleHost.h"

namespace {
std::atomic<bool> g_interrupted{false};

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    g_interrupted.store(true);
    return TRUE;  // handled: the process goes on
  }
  return FALSE;
}
}  // namespace

bool IsTerminal(std::FILE* stream) {
  return _isatty(_fileno(stream)) != 0;
}

void InstallInterruptHandler() {
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

bool TakeInterrupt() {
  return g_interrupted.exchange(false);
}
