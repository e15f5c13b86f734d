/*
 * Makes each TempFolder object a newly created directory that its destructor deletes with its
 * contents, and reads and writes whole files in binary mode so that no line-ending translation
 * changes the bytes.
 */
#include "tests/settings/TempFolder.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

TempFolder::TempFolder() {
  std::mt19937_64 random(
      std::random_device{}() ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = base / ("vela-settings-" + std::to_string(random()));
    std::error_code error;
    // create_directory returns false without an error when the name already exists, so only a
    // folder made by this very call is adopted; a clash or an error leads to another random name.
    if (std::filesystem::create_directory(candidate, error)) {
      folder_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempFolder::~TempFolder() {
  std::error_code error;
  // The overload with an error_code reports a failed removal there instead of throwing from the
  // destructor.
  std::filesystem::remove_all(folder_, error);
}

std::string TempFolder::PathOf(const std::string& name) const {
  return (folder_ / name).string();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::optional<std::string> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives nullopt, while an empty file gives an empty string.
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
