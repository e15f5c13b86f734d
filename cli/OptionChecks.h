#pragma once

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "devices/OptionValue.h"

// Give every option that takes a value this check: an empty or blank value
// (an unset variable in a script) is a usage error that names the option,
// never a silent "no value".
inline CLI::Validator NonBlank() {
  return CLI::Validator(
      [](std::string& text) -> std::string { return IsBlankValue(text) ? kBlankValueText : ""; },
      "", "NON-BLANK");
}

// Decimal digits, with one '.' and more digits after it when fraction is true:
// what a person types as a number. The parser would also take "0x10", "1e3",
// "-1" (wrapped to an unsigned number nobody typed) and the like.
inline bool IsDecimalNumber(std::string_view text, bool fraction) {
  const std::size_t dot = fraction ? text.find('.') : std::string_view::npos;
  const std::string_view whole = text.substr(0, dot);
  const auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return digits(whole) && (dot == std::string_view::npos || digits(text.substr(dot + 1)));
}

// A whole decimal number, as CLI::Range then checks it.
inline CLI::Validator DecimalWholeNumber(const char* name) {
  return CLI::Validator(
      [name](std::string& text) -> std::string {
        if (IsDecimalNumber(text, false)) return {};
        return std::string(name) + " must be a whole number in decimal digits, not '" + text + "'";
      },
      "", "DECIMAL");
}

// A whole decimal number that fits in 64 bits unsigned.
inline CLI::Validator Unsigned64(const char* name) {
  return CLI::Validator(
      [name](std::string& text) -> std::string {
        std::uint64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (IsDecimalNumber(text, false) && ec == std::errc() && end == text.data() + text.size()) {
          return {};
        }
        return std::string(name) + " must be a whole number from 0 to 18446744073709551615, not '" +
               text + "'";
      },
      "", "UINT64");
}

// A text compared whole with the device's: blanks at its ends would make it one
// that no device has.
inline CLI::Validator NoBlankEnds(const char* name) {
  return CLI::Validator(
      [name](std::string& text) -> std::string {
        constexpr std::string_view kBlanks = " \t\r\n\v\f";
        const bool blankEnd = !text.empty() && (kBlanks.find(text.front()) != kBlanks.npos ||
                                                kBlanks.find(text.back()) != kBlanks.npos);
        if (!blankEnd) return {};
        return std::string(name) + " has blanks at its start or end, which no device's has";
      },
      "", "TRIMMED");
}

// Whether text is UTF-8: the manifest is JSON, which holds no other text.
inline bool IsUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length == 0 || at + length > text.size()) return false;
    std::uint32_t code = length == 1 ? lead : lead & (0x3F >> (length - 1));
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Overlong forms, UTF-16 halves and numbers past Unicode's end are not UTF-8.
    constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      return false;
    }
    at += length;
  }
  return true;
}

inline CLI::Validator Utf8Text(const char* name) {
  return CLI::Validator(
      [name](std::string& text) -> std::string {
        return IsUtf8(text) ? std::string() : std::string(name) + " is not UTF-8 text";
      },
      "", "UTF-8");
}
