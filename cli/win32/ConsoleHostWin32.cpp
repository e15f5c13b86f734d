/*
 * Answers questions about the output streams through their Windows handles, and turns Ctrl-C into
 * a flag that TakeInterrupt polls.
 */
#include <io.h>
#include <windows.h>

#include <atomic>

#include "cli/ConsoleHost.h"

namespace {
// Atomic because Windows calls the control handler on a thread of its own.
std::atomic<bool> g_interrupted{false};

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    g_interrupted.store(true);
    return TRUE;  // handled: the process goes on
  }
  // Other events, such as a closed window, pass to the next handler; the default one ends the
  // process.
  return FALSE;
}
}  // namespace

bool IsTerminal(std::FILE* stream) {
  return _isatty(_fileno(stream)) != 0;
}

int TerminalColumns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (!GetConsoleScreenBufferInfo(h, &info)) return 0;
  // The visible window, not the scroll buffer; both edges count, so 0 to 79 gives 80.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

int TerminalRows(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info = {};
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (!GetConsoleScreenBufferInfo(h, &info)) return 0;
  return info.srWindow.Bottom - info.srWindow.Top + 1;
}

bool SameDestination(std::FILE* a, std::FILE* b) {
  BY_HANDLE_FILE_INFORMATION ia = {};
  BY_HANDLE_FILE_INFORMATION ib = {};
  const HANDLE ha = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(a)));
  const HANDLE hb = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(b)));
  // Equal handles settle it without the file query, which can fail for a console.
  if (ha == hb) return true;
  if (!GetFileInformationByHandle(ha, &ia) || !GetFileInformationByHandle(hb, &ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

void InstallInterruptHandler() {
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void KeepRunningWithoutReader() {
  // A write to a closed pipe fails with an error here; no signal ends the process.
}

bool TakeInterrupt() {
  // Reads and clears in one step, so an interrupt arriving meanwhile is kept for the next call.
  return g_interrupted.exchange(false);
}
