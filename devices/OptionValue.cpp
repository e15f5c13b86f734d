/*
 * Tells blank option values from usable ones by a fixed set of six ASCII characters, whatever the
 * locale; all_of over nothing is true, so an empty value counts as blank.
 */
#include "devices/OptionValue.h"

#include <algorithm>

bool IsBlankValue(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
}

std::optional<std::string> BlankValueReason(std::string_view option, std::string_view value) {
  if (!IsBlankValue(value)) return std::nullopt;
  return std::string(option) + ": " + kBlankValueText;
}
