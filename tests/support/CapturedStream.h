#pragma once

// A temporary file standing in for a stream, read back as a whole.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

// Not std::tmpfile: on Windows it names files in a way that test processes running
// side by side under Wine sometimes fail to get one.
class CapturedStream {
 public:
  CapturedStream() {
    std::random_device random;
    const std::uint64_t unique =
        (static_cast<std::uint64_t>(random()) << 32) ^ random() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    path_ = (std::filesystem::temp_directory_path() / ("vela-console-" + std::to_string(unique)))
                .string();
    file_ = std::fopen(path_.c_str(), "w+b");
  }
  ~CapturedStream() {
    if (file_ != nullptr) std::fclose(file_);
    std::error_code error;
    std::filesystem::remove(path_, error);
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  std::FILE* get() const { return file_; }
  std::string Text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) text.append(buf, n);
    std::fseek(file_, 0, SEEK_END);
    return text;
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};
