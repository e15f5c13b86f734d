#pragma once

#include <cstdint>

// The connection number's generator: a linear congruential generator with the
// classic 15-bit output. It is self-contained so that one seed gives the same
// number on every platform and C library.
class ConnectionNumberGenerator {
 public:
  explicit ConnectionNumberGenerator(std::uint32_t seed) : state_(seed) {}

  // 0 to 32767.
  std::uint16_t Next() {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<std::uint16_t>((state_ >> 16) & 0x7FFFu);
  }

 private:
  std::uint32_t state_;
};
