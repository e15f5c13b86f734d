#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

// Appends bytes to the end of a file, creating it when missing and never
// truncating it, with one write: on POSIX the file is opened with O_APPEND, on
// Windows with FILE_APPEND_DATA only, so several processes appending to one
// file each land whole at its end, never inside another's bytes. Realised per
// platform (platform/posix, platform/win32).
struct AppendResult {
  bool ok = false;
  std::string reason;  // when not ok: why, for a person ("Permission denied")
};

AppendResult AppendToFile(const std::string& path, std::string_view bytes);

// Whether a record can be appended at path before anything else is done: the
// file opens for appending (an empty append) and its file system has room for
// a record (kRecordRoom bytes). A full file system takes an empty append, so
// the room is asked for apart; a record that fills it later still fails whole.
inline constexpr std::uintmax_t kRecordRoom = 4096;
inline AppendResult CanAppendRecord(const std::string& path) {
  AppendResult opened = AppendToFile(path, {});
  if (!opened.ok) return opened;
  std::error_code ec;
  const std::filesystem::path file(path);
  const std::filesystem::space_info room =
      std::filesystem::space(file.has_parent_path() ? file.parent_path() : ".", ec);
  if (!ec && room.available < kRecordRoom) {
    return {false, "No space left on device (" + std::to_string(room.available) + " bytes free)"};
  }
  return opened;
}

// Creates path as a new file holding bytes, flushed to the disk. Refused when
// anything of that name is there already (a file, or a link, which is never
// followed): no other file is ever written through the name. On a failed write
// the part written is removed.
AppendResult WriteNewFile(const std::string& path, std::string_view bytes);

// The same, and the bytes on the disk before it returns (fsync on POSIX,
// FlushFileBuffers on Windows): for records that must outlast a power cut
// once the program has said they are written (the journal).
AppendResult AppendToFileSynced(const std::string& path, std::string_view bytes);

// Puts bytes in place of the file's whole content at once: written to a new
// file beside it, synced, and renamed over it, so that a reader (or the
// program after a crash) finds the old content or the new, never a part.
// For small state files (the journal's sent position).
AppendResult ReplaceFileWhole(const std::string& path, std::string_view bytes);
