#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/HostServices.h"

void WriteDebuggerOutput(const char* text) {
  std::fprintf(stderr, "%s\n", text);
}

bool GetCurrentFolder(char* buffer, std::uint32_t size) {
  if (buffer == nullptr || size == 0) return false;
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

std::string ProgramFolder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

std::string InstalledKeysFolder() {
  const std::string folder = ProgramFolder();
  if (folder.empty()) return {};
  return (std::filesystem::path(folder).parent_path() / "share" / "vela-manager" / "keys").string();
}
