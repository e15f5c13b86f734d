#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Text fitted to a terminal's view.

// The order a person reads names with numbers in: runs of digits compare by
// their value, the rest byte by byte ("#2" before "#19", "usb:1-2" before
// "usb:1-10"). A strict weak order: names that differ only in leading zeros
// ("#02", "#2") are ordered by their text.
bool NaturalLess(std::string_view a, std::string_view b);

struct NaturalOrder {
  bool operator()(const std::string& a, const std::string& b) const { return NaturalLess(a, b); }
};

// The text in at most width characters: a longer one loses its middle, marked
// "...", so that its start (whose line it is) and its end (the result, as in
// "failed: Send erase command...Error!") both stay.
std::string CutMiddle(const std::string& text, std::size_t width);
