#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "platform/UserFolders.h"
#include "platform/win32/Win32Handles.h"

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The path in the process's code page, which the settings functions (the
// profile-string "A" functions) take; "" when a character has no equal there,
// since a best-fit stand-in would name another folder.
std::string InCodePage(const wchar_t* wide) {
  const int size =
      WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string text(static_cast<std::size_t>(size), '\0');
  BOOL lossy = FALSE;
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, text.data(), size, nullptr, &lossy);
  if (lossy) return {};
  text.resize(static_cast<std::size_t>(size - 1));
  return text;
}

struct TaskMemory {
  wchar_t* text = nullptr;
  TaskMemory() = default;
  TaskMemory(const TaskMemory&) = delete;
  TaskMemory& operator=(const TaskMemory&) = delete;
  ~TaskMemory() { CoTaskMemFree(text); }
};

bool FolderIdentity(const std::string& folder, BY_HANDLE_FILE_INFORMATION& info) {
  // A folder opens only with backup semantics; no access is asked for beyond its
  // attributes, so an open by another program does not stand in the way.
  UniqueHandle handle(CreateFileA(folder.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.Valid()) return false;
  return GetFileInformationByHandle(handle.Get(), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string ProgramFolder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return {};
  return FolderOf(InCodePage(buffer));
}

std::string InstalledKeysFolder() {
  const std::string folder = ProgramFolder();
  return folder.empty() ? std::string() : folder + "keys\\";
}

std::string UserSettingsFolder() {
  TaskMemory path;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DONT_VERIFY, nullptr,
                                  &path.text))) {
    return {};
  }
  const std::string folder = InCodePage(path.text);
  return folder.empty() ? folder : folder + "\\Vela Manager\\";
}

std::string UserStateFolder() {
  TaskMemory path;
  if (FAILED(
          SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &path.text))) {
    return {};
  }
  const std::string folder = InCodePage(path.text);
  return folder.empty() ? folder : folder + "\\Vela Manager\\";
}

bool SameFolder(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia{};
  BY_HANDLE_FILE_INFORMATION ib{};
  if (!FolderIdentity(a, ia) || !FolderIdentity(b, ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool FileCanBeWritten(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // The attribute first: Wine run by root opens a read-only file for writing,
    // and a profile write into it would still be refused on Windows.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) return false;
    UniqueHandle file(CreateFileA(path.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.Valid();
  }
  // A probe file of this process's own, gone when its handle closes. The program's
  // manifest turns the legacy redirection of writes into protected folders off,
  // so a folder the user may not write fails here rather than pretending.
  const std::string probe =
      FolderOf(path) + "VelaManager.probe-" + std::to_string(GetCurrentProcessId());
  UniqueHandle file(CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  return file.Valid();
}

bool MakeFolders(const std::string& folder) {
  // Each missing folder on the way, after the drive or share part (whose own
  // creation fails with an error other than "already exists").
  for (std::size_t at = folder.find_first_of("\\/", 3); at != std::string::npos;
       at = folder.find_first_of("\\/", at + 1)) {
    CreateDirectoryA(folder.substr(0, at).c_str(), nullptr);
  }
  CreateDirectoryA(folder.c_str(), nullptr);
  const DWORD attributes = GetFileAttributesA(folder.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
