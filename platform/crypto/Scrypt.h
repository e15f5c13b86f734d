#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// scrypt (RFC 7914) with r = 8, as minisign derives the key that encrypts a
// secret key file. False when the library refuses the parameters.
bool ScryptDerive(std::string_view password, std::span<const std::uint8_t> salt, std::uint64_t n,
                  std::uint32_t p, std::span<std::uint8_t> out);
