#pragma once

#include <optional>
#include <string>
#include <string_view>

// An option's value that is empty or only blanks is what a script's unset or
// mistyped variable gives. Taken as "no value" it would fall back to a default
// (the first device, no log), so every option that takes a value refuses it.
bool IsBlankValue(std::string_view value);

// What is wrong with such a value, after the option's name and a colon.
inline constexpr char kBlankValueText[] = "the value is empty or blank";

// The reason the front ends give for a blank value, naming the option
// ("--serial: the value is empty or blank"); nullopt for a usable value.
std::optional<std::string> BlankValueReason(std::string_view option, std::string_view value);
