/*
 * Reads and writes initialization-file entries through the Win32 profile calls, screening
 * arguments first so that null never selects one of their special modes.
 */
#include <windows.h>

#include "platform/ProfileString.h"

// The listing (null section or key) and deleting (null key or value) modes are kept
// out, and a null path would reach the system's own initialization file.
std::uint32_t ReadProfileText(const char* section, const char* key, const char* def, char* buffer,
                              std::uint32_t size, const char* path) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  if (section == nullptr || key == nullptr || path == nullptr) {
    const char* fallback = def != nullptr ? def : "";
    std::uint32_t n = 0;
    // Stops one short of size to leave room for the terminator: with size 4, "abcdef" gives "abc"
    // and returns 3.
    while (n + 1 < size && fallback[n] != '\0') {
      buffer[n] = fallback[n];
      ++n;
    }
    buffer[n] = '\0';
    return n;
  }
  return GetPrivateProfileStringA(section, key, def != nullptr ? def : "", buffer, size, path);
}

std::int32_t WriteProfileText(const char* section, const char* key, const char* value,
                              const char* path) {
  if (section == nullptr || key == nullptr || value == nullptr || path == nullptr ||
      path[0] == '\0') {
    return 0;
  }
  return WritePrivateProfileStringA(section, key, value, path) ? 1 : 0;
}

// Returns 1 only if every entry was written. A failed entry does not stop the later ones, and
// those already written stay, so 0 can mean a partial update; an empty list also gives 0.
std::int32_t WriteProfileTexts(const char* section, const ProfileEntry* entries, std::size_t count,
                               const char* path) {
  if (entries == nullptr || count == 0) return 0;
  std::int32_t written = 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (WriteProfileText(section, entries[i].key, entries[i].value, path) == 0) written = 0;
  }
  return written;
}
