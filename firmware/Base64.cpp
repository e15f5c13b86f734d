/*
 * Converts between bytes and base64 text by way of a 24-bit group: three bytes on one side, four
 * 6-bit values on the other. Both directions put the first byte on top, so decoding an encoded
 * text gives the same bytes back. The decoder refuses a faulty text as a whole and returns no
 * partial data.
 */
#include "firmware/Base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> data) {
  std::string text;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  text.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < data.size(); at += 3) {
    const std::size_t n = std::min<std::size_t>(3, data.size() - at);
    std::uint32_t group = std::uint32_t{data[at]} << 16;
    if (n > 1) group |= std::uint32_t{data[at + 1]} << 8;
    if (n > 2) group |= data[at + 2];
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    text += n > 2 ? kAlphabet[group & 63] : '=';
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> data;
  data.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    // '=' counts as padding only in the last group; anywhere else Sextet refuses it.
    const int padding = last ? (text[at + 3] == '=') + (text[at + 2] == '=') : 0;
    // Catches a '=' in third place with a character after it, such as "QQ=A".
    if (padding == 1 && text[at + 2] == '=') return std::nullopt;  // "x=y=" is no group
    std::uint32_t group = 0;
    for (int i = 0; i < 4 - padding; ++i) {
      const int value = Sextet(text[at + i]);
      if (value < 0) return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    // Moves a short group to the encoder's position: "TWE=" holds 19, 22 and 4, which after the
    // shift by 6 make 0x4D6100, so the bytes are 4D 61.
    group <<= 6 * padding;
    // The bits a padded group does not use must be zero: one text per value.
    if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
      return std::nullopt;
    }
    data.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) data.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) data.push_back(static_cast<std::uint8_t>(group));
  }
  return data;
}
