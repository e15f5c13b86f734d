#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Bytes as lower-case hexadecimal text, two digits a byte, and back.
std::string ToHex(std::span<const std::uint8_t> bytes);

// nullopt unless text is an even number of hexadecimal digits (either case).
std::optional<std::vector<std::uint8_t>> FromHex(std::string_view text);
