/*
 * Loads a file into memory, checking its type, then its size, then that the read was complete. The
 * size limit comes before the buffer is allocated, so an oversized file costs no memory. The
 * caller's vector is replaced only at the very end and keeps its content on failure.
 */
#include "firmware/FileBytes.h"

#include <filesystem>
#include <fstream>
#include <system_error>

bool ReadFileBytes(const std::string& path, std::uint64_t maxBytes, std::vector<std::uint8_t>& out,
                   std::string& error) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) {
    error = "no such file";
    return false;
  }
  // Only regular files: a FIFO would wait for a writer.
  if (ec || status.type() != std::filesystem::file_type::regular) {
    error = "not a plain file";
    return false;
  }
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) {
    error = "cannot be read";
    return false;
  }
  if (size > maxBytes) {
    error = "larger than " + std::to_string(maxBytes) + " bytes";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  // The size was taken before opening: a file that shrank since then fails the read, one that grew
  // fails the end check. An empty file passes with no bytes.
  if (!file ||
      !file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)) ||
      file.peek() != std::ifstream::traits_type::eof()) {
    error = "cannot be read whole";
    return false;
  }
  out = std::move(bytes);
  return true;
}
