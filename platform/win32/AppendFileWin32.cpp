/*
 * Writes files in three ways and reports each outcome as a flag plus a readable reason. Both
 * appending calls share Append, which first checks whether the file ends mid-line and adjusts the
 * bytes before a single write at the end. ReplaceFileWhole fills a temporary file beside the
 * target and then moves it over the old one, while WriteNewFile refuses a name already in use.
 */
#include <algorithm>
#include <windows.h>

#include "platform/AppendFile.h"
#include "platform/TornLine.h"
#include "platform/win32/Win32Handles.h"

namespace {

// System messages end in a full stop and a line break, which are trimmed so the reason can sit
// inside a sentence; a code without a message text becomes, say, "error 1234".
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

// True when the file's last byte is not a line end: an earlier record was cut
// short (a power cut, a full disk). The next record starts on a line of its
// own, so the torn one swallows nothing.
bool EndsInsideALine(const std::string& path) {
  const UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  LARGE_INTEGER size{};
  // An empty file has no torn line, and no last byte to read at size - 1.
  if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart <= 0) return false;
  LARGE_INTEGER last{};
  last.QuadPart = size.QuadPart - 1;
  char byte = '\n';
  DWORD read = 0;
  return SetFilePointerEx(file.Get(), last, nullptr, FILE_BEGIN) &&
         ReadFile(file.Get(), &byte, 1, &read, nullptr) && read == 1 && byte != '\n';
}

AppendResult Append(const std::string& path, std::string_view bytes, bool synced) {
  std::string mended;
  // The resulting view may point into mended, which therefore has to outlive the write. Empty
  // input skips the look at the file.
  bytes = OnALineOfItsOwn(bytes, !bytes.empty() && EndsInsideALine(path), mended);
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
  // Flushing makes the call wait until the record has been handed to the disk; a failed flush
  // fails the append even though the bytes were written.
  if (synced && result.ok && !FlushFileBuffers(file.Get())) {
    result = {false, ReasonOf(GetLastError())};
  }
  return result;
}

}  // namespace

AppendResult AppendToFile(const std::string& path, std::string_view bytes) {
  return Append(path, bytes, false);
}

AppendResult AppendToFileSynced(const std::string& path, std::string_view bytes) {
  return Append(path, bytes, true);
}

// Until the move, path keeps its old content. The process id in the temporary name keeps two
// running programs from sharing one.
AppendResult ReplaceFileWhole(const std::string& path, std::string_view bytes) {
  const std::string temp = path + ".new-" + std::to_string(GetCurrentProcessId());
  {
    // The inner block closes this handle before the move: it shares nothing, so the file could not
    // be renamed while it is open.
    const UniqueHandle file(CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) return {false, ReasonOf(GetLastError())};
    DWORD written = 0;
    if (!WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size() || !FlushFileBuffers(file.Get())) {
      const AppendResult failed{false, ReasonOf(GetLastError())};
      DeleteFileA(temp.c_str());
      return failed;
    }
  }
  if (!MoveFileExA(temp.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // The reason is taken before the delete, which can overwrite the thread's last error.
    const AppendResult failed{false, ReasonOf(GetLastError())};
    DeleteFileA(temp.c_str());
    return failed;
  }
  return {true, {}};
}

AppendResult WriteNewFile(const std::string& path, std::string_view bytes) {
  // CREATE_NEW fails on any name that is there, a link included.
  AppendResult result{true, {}};
  {
    const UniqueHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    // Returning here skips the delete at the end, so a file that already had this name is left
    // alone.
    if (!file.Valid()) return {false, ReasonOf(GetLastError())};
    while (result.ok && !bytes.empty()) {
      DWORD written = 0;
      // WriteFile takes a 32-bit length, so large data goes in pieces of at most 1 GiB: 2.5 GiB
      // takes three full writes. A short write simply leaves its rest for the next round.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      if (!WriteFile(file.Get(), bytes.data(), chunk, &written, nullptr) || written == 0) {
        result = {false, ReasonOf(GetLastError())};
      }
      bytes.remove_prefix(written);
    }
    if (result.ok && !FlushFileBuffers(file.Get())) result = {false, ReasonOf(GetLastError())};
  }
  // Runs after the block has closed the unshared handle, so the partial file can be removed.
  if (!result.ok) DeleteFileA(path.c_str());
  return result;
}
