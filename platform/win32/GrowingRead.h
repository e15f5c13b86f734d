#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The device registry's text read: a first ask with no room tells the size
// needed; each time the registry reports more room is needed, a zero-filled
// buffer of twice that size is offered with the reported size, so a zero always
// follows the text even when the registry stores it without one. Portable C++,
// so the pattern is tested on every host.

enum class RegistryRead {
  kOk,              // the buffer holds the text
  kBufferTooSmall,  // *required holds the size (bytes) needed; ask again larger
  kFailed,          // the text cannot be read
};

// One ask: fill buffer (capacity bytes; null when capacity is 0), report the
// size needed in *required.
using RegistryReader =
    std::function<RegistryRead(char* buffer, std::uint32_t capacity, std::uint32_t* required)>;

// The text up to its first zero; nullopt when it cannot be read, keeps asking
// for more room, asks for an absurd amount, or no memory can be had.
std::optional<std::string> ReadGrowing(const RegistryReader& read);
