/*
 * Builds and checks the text ids that runs are known by. Two 64-bit draws fill sixteen bytes, six
 * bits are then fixed by the UUID format, and the bytes are spelled as hexadecimal digits with
 * hyphens. The check looks at length, hyphens and digits, not at the version or variant bits.
 */
#include "runlog/RunId.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <random>

namespace {

// One generator for the process, seeded once from the system's entropy: the
// system source may be slow or limited, and 122 random bits a run are plenty.
std::uint64_t NextRandom() {
  static std::mutex mutex;
  static std::mt19937_64 generator = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(),
                       device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  // The statics above are initialised thread-safely by the language; the lock is for the draw,
  // which changes the generator's state.
  std::lock_guard lock(mutex);
  return generator();
}

}  // namespace

std::string NewRunId() {
  std::array<std::uint8_t, 16> bytes{};
  const std::uint64_t high = NextRandom();
  const std::uint64_t low = NextRandom();
  for (int i = 0; i < 8; ++i) {
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
    bytes[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  // Keeps the low six bits: 0xFF becomes 0xBF, so this group starts with 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before these bytes give groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

bool IsRunId(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}
