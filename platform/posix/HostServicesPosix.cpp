/*
 * Answers small questions about the host through POSIX calls, leaving the text empty when a lookup
 * fails.
 */
#include <unistd.h>

#include <cstdio>

#include "platform/HostServices.h"

void WriteDebuggerOutput(const char* text) {
  std::fprintf(stderr, "%s\n", text);
}

bool GetCurrentFolder(char* buffer, std::uint32_t size) {
  if (buffer == nullptr || size == 0) return false;
  // Also fails when the path and its NUL exceed size.
  if (getcwd(buffer, size) == nullptr) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

const char* FolderSeparator() {
  return "/";
}

std::uint32_t CurrentProcessId() {
  return static_cast<std::uint32_t>(getpid());
}

std::string HostName() {
  char name[256] = {};
  // The last byte stays zero, so a cut name still ends.
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}
