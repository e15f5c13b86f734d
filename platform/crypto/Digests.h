#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

using Sha256Digest = std::array<std::uint8_t, 32>;
using Blake2b256Digest = std::array<std::uint8_t, 32>;
using Blake2b512Digest = std::array<std::uint8_t, 64>;

// SHA-256 fed in pieces: a recording names each bulk transfer by it, a run log
// the image it wrote, a package each image it holds.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::span<const std::uint8_t> data);
  // The digest of everything given so far; the object must not be updated after.
  Sha256Digest Finish();

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

Sha256Digest Sha256Of(std::span<const std::uint8_t> data);
// The digest of data as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const std::uint8_t> data);
// Unkeyed BLAKE2b: minisign's prehash (512 bits) and its key checksum (256 bits).
Blake2b512Digest Blake2b512Of(std::span<const std::uint8_t> data);
Blake2b256Digest Blake2b256Of(std::span<const std::uint8_t> data);

// Fills out with bytes from the library's strong random generator.
void RandomBytes(std::span<std::uint8_t> out);
