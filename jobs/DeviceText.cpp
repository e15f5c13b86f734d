#include "jobs/DeviceText.h"

#include <algorithm>

std::string EscapedDeviceText(std::string_view raw) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(raw.size());
  for (const char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      shown += "\\\\";
    } else if (byte < 0x20 || byte >= 0x7F) {
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0x0F];
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string ShownText(std::string_view raw) {
  const bool printable = std::all_of(raw.begin(), raw.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7F;
  });
  return printable ? std::string(raw) : EscapedDeviceText(raw);
}
