#pragma once

#include <cstdint>
#include <span>
#include <string_view>

inline constexpr std::uint64_t kScryptMaxN = std::uint64_t{1} << 20;
inline constexpr std::uint32_t kScryptMaxP = 8;

// scrypt (RFC 7914) with r = 8, as minisign derives the key that encrypts a
// secret key file. False when the library refuses the parameters or
// they are above the limits.
bool ScryptDerive(std::string_view password, std::span<const std::uint8_t> salt, std::uint64_t n,
                  std::uint32_t p, std::span<std::uint8_t> out);
