#include <windows.h>

#include <algorithm>

#include "platform/AppendFile.h"
#include "platform/win32/Win32Handles.h"

namespace {

std::string ReasonOf(DWORD error) {
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, text, sizeof text, nullptr);
  std::string reason(text, n);
  while (!reason.empty() &&
         (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason.empty() ? "error " + std::to_string(error) : reason;
}

}  // namespace

AppendResult AppendToFile(const std::string& path, std::string_view bytes) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file.
  const UniqueHandle file(CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return {false, ReasonOf(GetLastError())};
  AppendResult result{true, {}};
  DWORD written = 0;
  if (!WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    result = {false, ReasonOf(GetLastError())};
  } else if (written != bytes.size()) {
    result = {false, "only part of the record was written (disk full?)"};
  }
  return result;
}

AppendResult WriteNewFile(const std::string& path, std::string_view bytes) {
  // CREATE_NEW fails on any name that is there, a link included.
  AppendResult result{true, {}};
  {
    const UniqueHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return {false, ReasonOf(GetLastError())};
    while (result.ok && !bytes.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      if (!WriteFile(file.Get(), bytes.data(), chunk, &written, nullptr) || written == 0) {
        result = {false, ReasonOf(GetLastError())};
      }
      bytes.remove_prefix(written);
    }
    if (result.ok && !FlushFileBuffers(file.Get())) result = {false, ReasonOf(GetLastError())};
  }
  if (!result.ok) DeleteFileA(path.c_str());
  return result;
}
