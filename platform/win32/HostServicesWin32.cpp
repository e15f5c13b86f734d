/*
 * Thin wrappers over Win32 calls for debugger output, the current folder, the process id and the
 * computer name.
 */
#include <windows.h>

#include "platform/HostServices.h"

void WriteDebuggerOutput(const char* text) {
  OutputDebugStringA(text);
}

bool GetCurrentFolder(char* buffer, std::uint32_t size) {
  if (buffer == nullptr || size == 0) return false;
  const DWORD n = GetCurrentDirectoryA(size, buffer);
  // When the buffer is too small, the call returns the size needed instead of the length copied.
  if (n == 0 || n >= size) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

const char* FolderSeparator() {
  return "\\";
}

std::uint32_t CurrentProcessId() {
  return GetCurrentProcessId();
}

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) return {};
  return std::string(name, size);
}
