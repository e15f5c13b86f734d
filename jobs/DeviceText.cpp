/*
 * Escapes device text byte by byte as unsigned values, so that 0xE9 indexes the digit table at 14
 * and 9 and shows as \xe9.
 */
#include "jobs/DeviceText.h"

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
