/*
 * Answers where the program, its keys, its settings and its state live, and does the file checks
 * and folder creation around those paths. A folder that cannot be determined comes back as an
 * empty string, and the folders that are found end in a slash, so a file name can be appended
 * directly. The settings and state lookups only build names; MakeFolders is what creates them on
 * disk.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "platform/UserFolders.h"

namespace {

bool IsAbsolute(const char* path) {
  return path != nullptr && path[0] == '/';
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// readlink writes no terminating zero, so the string is built from the returned length.
std::string ProgramFolder() {
  char buffer[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
  if (n <= 0) return {};
  return FolderOf(std::string(buffer, static_cast<std::size_t>(n)));
}

std::string InstalledKeysFolder() {
  const std::string folder = ProgramFolder();
  return folder.empty() ? std::string() : folder + "../share/vela-manager/keys/";
}

std::string UserSettingsFolder() {
  // Relative values are to be ignored (XDG Base Directory Specification).
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (IsAbsolute(config)) return std::string(config) + "/vela-manager/";
  const char* home = std::getenv("HOME");
  if (IsAbsolute(home)) return std::string(home) + "/.config/vela-manager/";
  return {};
}

std::string UserStateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (IsAbsolute(state)) return std::string(state) + "/vela-manager/";
  const char* home = std::getenv("HOME");
  if (IsAbsolute(home)) return std::string(home) + "/.local/state/vela-manager/";
  return {};
}

// Compares device and inode, so different spellings or symbolic links to one folder match; false
// if either path is missing.
bool SameFolder(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool FileExists(const std::string& path) {
  struct stat s {};
  return stat(path.c_str(), &s) == 0;
}

bool FileCanBeWritten(const std::string& path) {
  struct stat s {};
  // For a missing file the answer comes from its folder, which needs write and search permission;
  // nothing is created.
  if (stat(path.c_str(), &s) == 0) return !S_ISDIR(s.st_mode) && access(path.c_str(), W_OK) == 0;
  const std::string folder = FolderOf(path);
  return access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
}

bool MakeFolders(const std::string& folder) {
  // The search starts at 1 to skip a leading slash: "/a/b/c" makes "/a" and "/a/b" here, and
  // "/a/b/c" below.
  for (std::size_t at = folder.find('/', 1); at != std::string::npos;
       at = folder.find('/', at + 1)) {
    const std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  if (!folder.empty() && folder.back() != '/' && mkdir(folder.c_str(), 0700) != 0 &&
      errno != EEXIST) {
    return false;
  }
  // EEXIST also arises when a plain file has the name, so only this last look decides.
  struct stat s {};
  return stat(folder.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}
