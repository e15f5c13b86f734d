#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Standard base64 (RFC 4648, with padding), as minisign writes keys and
// signatures. Decoding is strict: no blanks, no line breaks, padding required,
// the unused bits of the last group zero; anything else is not base64.
std::string Base64Encode(std::span<const std::uint8_t> data);
std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text);
