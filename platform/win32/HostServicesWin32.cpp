#include <windows.h>

#include "platform/HostServices.h"

void WriteDebuggerOutput(const char* text) {
  OutputDebugStringA(text);
}

bool GetCurrentFolder(char* buffer, std::uint32_t size) {
  if (buffer == nullptr || size == 0) return false;
  const DWORD n = GetCurrentDirectoryA(size, buffer);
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

std::string ProgramFolder() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  std::string text(path, n);
  const std::size_t slash = text.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

std::string InstalledKeysFolder() {
  const std::string folder = ProgramFolder();
  return folder.empty() ? std::string() : folder + "\\keys";
}
