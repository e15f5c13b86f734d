#pragma once

#include <string>
#include <string_view>

// For the realisations of AppendFile.h: bytes to append after a file whose
// last line was cut short (torn: its last byte is not a line end) start with
// a line end of their own, so the torn line swallows nothing. storage holds
// the mended bytes the result points into.
inline std::string_view OnALineOfItsOwn(std::string_view bytes, bool torn, std::string& storage) {
  if (bytes.empty() || !torn) return bytes;
  storage.reserve(bytes.size() + 1);
  storage.push_back('\n');
  storage.append(bytes.data(), bytes.size());
  return storage;
}
