#pragma once

// Image files for the update tests, in a fresh folder per fixture.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

class ImageFolder {
 public:
  ImageFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Unique per run as well: other suites may run the same tests at the same time.
    std::string name = std::string("vela-images-") + (info ? info->name() : "x") + "-" +
                       std::to_string(std::random_device{}());
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    dir_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~ImageFolder() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  ImageFolder(const ImageFolder&) = delete;
  ImageFolder& operator=(const ImageFolder&) = delete;

  std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    const std::filesystem::path p = dir_ / name;
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return p.string();
  }

  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
};

// Deterministic, position-dependent bytes with no zero runs to hide padding slips.
inline std::vector<std::uint8_t> PatternBytes(std::size_t size, std::uint32_t seed = 7) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = seed;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes[i] = static_cast<std::uint8_t>((x >> 24) | 1u);
  }
  return bytes;
}
