#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "devices/OptionValue.h"

// Give every option that takes a value this check: an empty or blank value
// (an unset variable in a script) is a usage error that names the option,
// never a silent "no value".
inline CLI::Validator NonBlank() {
  return CLI::Validator(
      [](std::string& text) -> std::string { return IsBlankValue(text) ? kBlankValueText : ""; },
      "", "NON-BLANK");
}
