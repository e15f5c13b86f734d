#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// SHA-256 of a byte stream, computed by the system's well-kept implementation:
// nettle on POSIX hosts, CNG (bcrypt) on Windows (platform/posix, platform/win32).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const std::uint8_t* data, std::size_t size);
  // The digest of everything given so far as 64 lower-case hex digits; empty
  // when it could not be computed. Ends the stream: Update is not called again.
  std::string HexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lower-case hex digits of bytes.
std::string HexOf(const std::uint8_t* bytes, std::size_t size);
