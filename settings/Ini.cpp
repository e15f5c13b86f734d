#include "settings/Ini.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/ProfileString.h"

namespace {

// Values are fetched in 512-character steps; a longer value costs one more read.
constexpr std::uint32_t kReadStep = 512;
// A hostile file may hold a value of any length; past this many characters it is cut,
// so the step-wise reads end after at most 128 passes over the file.
constexpr std::uint32_t kReadLimit = 64 * 1024;

std::unique_ptr<char[]> CopyText(const char* text) {
  const char* source = text != nullptr ? text : "";
  const std::size_t length = std::strlen(source);
  auto copy = std::make_unique<char[]>(length + 1);
  std::memcpy(copy.get(), source, length + 1);
  return copy;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The strtoul conversion, held to 32 bits: blanks, one sign, an optional 0x in radix
// 16, digits up to the first non-digit; no digits give 0, too many give all bits set,
// and a minus sign negates the unsigned result.
std::uint32_t ParseUnsigned32(const char* text, unsigned radix) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  auto digitValue = [](char c) -> unsigned {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A' + 10);
    return 36;
  };
  if (radix == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitValue(p[2]) < 16) {
    p += 2;
  }
  std::uint64_t value = 0;
  bool overflow = false;
  for (; digitValue(*p) < radix; ++p) {
    value = value * radix + digitValue(*p);
    if (value > UINT32_MAX) {
      overflow = true;
      value = UINT32_MAX;  // keeps the product in range while the digits run on
    }
  }
  if (overflow) return UINT32_MAX;
  const auto result = static_cast<std::uint32_t>(value);
  return negative ? static_cast<std::uint32_t>(0u - result) : result;
}

}  // namespace

CIni::CIni() = default;

CIni::~CIni() = default;

void CIni::SetPath(const char* path) {
  if (path == nullptr) {
    if (path_ != nullptr) path_[0] = '\0';
    return;
  }
  path_ = CopyText(path);
}

std::unique_ptr<char[]> CIni::ReadStringAlloc(const char* section, const char* key,
                                              const char* def) {
  // Without a section or key the profile functions would list names; that is never
  // wanted. Without a path Windows would fall back to a file of its own choosing.
  if (section == nullptr || key == nullptr || !HasUsablePath()) return CopyText(def);

  const char* fallback = def != nullptr ? def : "";
  std::uint32_t size = kReadStep;
  auto buffer = std::make_unique<char[]>(size + 1);
  std::uint32_t n = ReadProfileText(section, key, fallback, buffer.get(), size, path_.get());
  // A result of size - 1 means the value filled the buffer and may have been cut.
  while (n + 1 >= size && size < kReadLimit) {
    size += kReadStep;
    buffer.reset();
    buffer = std::make_unique<char[]>(size + 1);
    n = ReadProfileText(section, key, fallback, buffer.get(), size, path_.get());
  }
  buffer[std::min(n, size)] = '\0';
  return buffer;
}

int CIni::ReadString(const char* section, const char* key, char* buffer, int len, const char* def) {
  const bool usable = buffer != nullptr && len >= 0;
  if (usable) buffer[0] = '\0';
  const std::unique_ptr<char[]> value = ReadStringAlloc(section, key, def);
  const std::size_t length = std::strlen(value.get());
  if (usable) {
    const std::size_t copied = std::min(length, static_cast<std::size_t>(len));
    std::memcpy(buffer, value.get(), copied);
    buffer[copied] = '\0';
  }
  return static_cast<int>(std::min<std::size_t>(length, INT_MAX));
}

int CIni::WriteString(const char* section, const char* key, const char* value) {
  if (section == nullptr || key == nullptr || !HasUsablePath()) return 0;
  return WriteProfileText(section, key, value != nullptr ? value : "", path_.get());
}

int CIni::ReadInteger(const char* section, const char* key, int def, int radix) {
  char text[kIntegerBufferSize] = {};
  ReadString(section, key, text, kIntegerBufferSize - 1, nullptr);
  if (text[0] == '\0') return def;
  const unsigned base = (radix == 2 || radix == 8 || radix == 16) ? radix : 10;
  return static_cast<int>(ParseUnsigned32(text, base));
}

int CIni::WriteInteger(const char* section, const char* key, int value, int radix) {
  char text[kIntegerBufferSize] = {};
  FormatInteger(value, text, radix);
  return WriteString(section, key, text);
}

int CIni::WriteIntegers(const char* section, std::initializer_list<Integer> values, int radix) {
  if (section == nullptr || !HasUsablePath()) return 0;
  std::vector<std::array<char, kIntegerBufferSize>> texts(values.size());
  std::vector<ProfileEntry> entries;
  entries.reserve(values.size());
  std::size_t i = 0;
  for (const Integer& v : values) {
    if (v.key == nullptr) return 0;
    texts[i].fill('\0');
    FormatInteger(v.value, texts[i].data(), radix);
    entries.push_back({v.key, texts[i].data()});
    ++i;
  }
  return WriteProfileTexts(section, entries.data(), entries.size(), path_.get());
}

void CIni::FormatInteger(int value, char* buffer, int radix) {
  const auto bits = static_cast<std::uint32_t>(value);
  switch (radix) {
    case 2:
      FormatBase2(bits, buffer, kIntegerBufferSize - 1);
      break;
    case 8:
      std::snprintf(buffer, kIntegerBufferSize, "%o", static_cast<unsigned>(bits));
      break;
    case 16:
      std::snprintf(buffer, kIntegerBufferSize, "%X", static_cast<unsigned>(bits));
      break;
    default:
      std::snprintf(buffer, kIntegerBufferSize, "%d", value);
      break;
  }
}

void CIni::FormatBase2(std::uint32_t value, char* buffer, std::size_t digitLimit) {
  if (digitLimit == 0) return;
  std::size_t count = 0;
  do {
    buffer[count++] = (value & 1u) != 0 ? '1' : '0';
    value >>= 1;
  } while (value != 0 && count < digitLimit);
  buffer[count] = '\0';
  std::reverse(buffer, buffer + count);
}
