#pragma once

#include <cstddef>
#include <cstdint>

// The profile-string functions the settings class stands on (named apart from the
// Windows macros WriteProfileString and GetProfileString). On Windows they forward
// to GetPrivateProfileStringA / WritePrivateProfileStringA (platform/win32); elsewhere
// platform/posix/ProfileStringPosix.cpp reads and writes the same file format itself.
//
// Only the plain value modes are offered: section, key and path must not be null
// (the listing and deleting modes of the Windows functions are never needed). A
// null one reads as "" / writes nothing on every platform.

// Copies the value of key in section of the file at path into buffer (size bytes),
// or def (null reads as "") when the file, the section or the key is missing.
// Blanks around the value are dropped. A value that does not fit is cut to size - 1
// characters. Returns the number of characters stored, without the terminator, so a
// cut value returns size - 1. Nothing is written past buffer[size - 1]; with a null
// buffer or size 0 nothing is written and the result is 0.
std::uint32_t ReadProfileText(const char* section, const char* key, const char* def, char* buffer,
                              std::uint32_t size, const char* path);

// Sets key in section of the file at path to value, creating the file, the section
// and the key when they are missing. Returns non-zero when the file was written.
std::int32_t WriteProfileText(const char* section, const char* key, const char* value,
                              const char* path);

// One key and its value, for WriteProfileTexts.
struct ProfileEntry {
  const char* key;
  const char* value;
};

// Sets every key of entries in section, as WriteProfileText does each. Where the
// file is this program's own to write (not on Windows, whose functions write it)
// they all go in one replacement of the file, so a process killed while it
// writes leaves all of them old or all new. Writes nothing, and returns 0, when
// any entry cannot be written.
std::int32_t WriteProfileTexts(const char* section, const ProfileEntry* entries, std::size_t count,
                               const char* path);
