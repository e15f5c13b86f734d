/*
 * Orders names by the numbers in them, in one walk over both that takes digit runs whole, and
 * shortens text to a width by dropping its middle.
 */
#include "cli/TextFit.h"

namespace {

bool IsNameDigit(char c) {
  return c >= '0' && c <= '9';
}

// The run of digits at `at`, without its leading zeros.
std::string_view DigitRunValue(std::string_view text, std::size_t at, std::size_t* end) {
  std::size_t i = at;
  while (i < text.size() && IsNameDigit(text[i])) ++i;
  *end = i;
  // The last digit always stays, so "000" gives "0" and not an empty run.
  std::size_t first = at;
  while (first + 1 < i && text[first] == '0') ++first;
  return text.substr(first, i - first);
}

}  // namespace

bool NaturalLess(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsNameDigit(a[i]) && IsNameDigit(b[j])) {
      std::size_t endA = 0;
      std::size_t endB = 0;
      const std::string_view na = DigitRunValue(a, i, &endA);
      const std::string_view nb = DigitRunValue(b, j, &endB);
      // Without leading zeros the longer run is the larger number: "2" precedes "19" by length
      // alone. Nothing is converted, so no run can overflow.
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = endA;
      j = endB;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return j < b.size();
  // Equal by value: the text decides, so that only equal names are equivalent.
  return a < b;
}

std::string CutMiddle(const std::string& text, std::size_t width) {
  if (text.size() <= width) return text;
  static constexpr std::string_view kMark = "...";
  if (width <= kMark.size()) return text.substr(text.size() - width);
  const std::size_t kept = width - kMark.size();
  // Width 10 keeps 7 characters: 3 at the start and 4 at the end, the odd one going to the tail.
  const std::size_t head = kept / 2;
  const std::size_t tail = kept - head;
  return text.substr(0, head) + std::string(kMark) + text.substr(text.size() - tail);
}
