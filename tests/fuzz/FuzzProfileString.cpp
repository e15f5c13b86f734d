// The POSIX profile-string reader and writer on any file content and any
// section, key and value: no crash, no read past the caller's buffer, a cut
// value is a prefix of the whole one, a refused write leaves the file byte for
// byte as it was, what is written reads back, and a write leaves every other
// key as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ProfileString.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool SameName(const std::string& a, const std::string& b) {
  const std::string x = Trim(a);
  const std::string y = Trim(b);
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(x[i]) != lower(y[i])) return false;
  }
  return true;
}

// The value as the reader gives it back after it was written as `written`:
// blanks around it and one pair of matching quotes dropped.
std::string ReadsBackAs(const std::string& written) {
  std::string value = Trim(written);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

std::optional<std::string> FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The whole value (the reader's own grow-until-it-fits, as CIni does it).
std::string ReadWhole(const std::string& section, const std::string& key, const char* def,
                      const std::string& path) {
  for (std::uint32_t size = 512;; size += 512) {
    std::string buffer(size, '\xAA');
    const std::uint32_t n =
        ReadProfileText(section.c_str(), key.c_str(), def, buffer.data(), size, path.c_str());
    FUZZ_REQUIRE(n < size, "result below the buffer size");
    FUZZ_REQUIRE(buffer[n] == '\0', "terminator after the value");
    if (n + 1 < size) return buffer.substr(0, n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // Names and values as C texts: they end at a NUL as the callers' do.
  const std::string section = input.ConsumeRandomLengthString(40).c_str();
  const std::string key = input.ConsumeRandomLengthString(40).c_str();
  const std::string value = input.ConsumeRandomLengthString(600).c_str();
  const std::string otherSection = input.ConsumeRandomLengthString(40).c_str();
  const std::string otherKey = input.ConsumeRandomLengthString(40).c_str();
  const std::uint32_t cutSize = input.ConsumeIntegralInRange<std::uint32_t>(0, 700);
  const bool fileExists = input.ConsumeBool();
  const std::string content = input.ConsumeRemainingBytesAsString();

  const std::filesystem::path file = FuzzScratchFolder() / "VelaManager.ini";
  const std::string path = file.string();
  std::error_code ec;
  std::filesystem::remove(file, ec);
  if (fileExists) {
    std::ofstream(file, std::ios::binary) << content;
  }
  const std::optional<std::string> before = FileBytes(file);

  // A cut read: exactly cutSize bytes of room, so ASan sees any byte past it.
  const std::string whole = ReadWhole(section, key, "", path);
  {
    std::unique_ptr<char[]> room(cutSize > 0 ? new char[cutSize] : nullptr);
    const std::uint32_t n =
        ReadProfileText(section.c_str(), key.c_str(), "", room.get(), cutSize, path.c_str());
    if (cutSize == 0) {
      FUZZ_REQUIRE(n == 0, "no room reads nothing");
    } else {
      FUZZ_REQUIRE(n == std::min<std::size_t>(whole.size(), cutSize - 1), "cut length");
      FUZZ_REQUIRE(std::memcmp(room.get(), whole.data(), n) == 0, "a cut value is a prefix");
      FUZZ_REQUIRE(room[n] == '\0', "a cut value is terminated");
    }
  }
  const std::string otherBefore = ReadWhole(otherSection, otherKey, "\x01missing", path);

  const std::int32_t written =
      WriteProfileText(section.c_str(), key.c_str(), value.c_str(), path.c_str());
  const std::optional<std::string> after = FileBytes(file);
  if (written == 0) {
    FUZZ_REQUIRE(after == before, "a refused write leaves the file as it was");
    std::filesystem::remove(file, ec);
    return 0;
  }
  FUZZ_REQUIRE(after.has_value(), "a write leaves a file");
  // Names asked for are trimmed as those in the file are.
  FUZZ_REQUIRE(ReadWhole(section, key, "\x01missing", path) == ReadsBackAs(value),
               "what is written reads back");
  if (!SameName(section, otherSection) || !SameName(key, otherKey)) {
    FUZZ_REQUIRE(ReadWhole(otherSection, otherKey, "\x01missing", path) == otherBefore,
                 "a write leaves the other keys as they were");
  }
  // Writing the same again changes nothing.
  FUZZ_REQUIRE(WriteProfileText(section.c_str(), key.c_str(), value.c_str(), path.c_str()) != 0,
               "a second write of the same value succeeds");
  FUZZ_REQUIRE(FileBytes(file) == after, "writing the value it has changes nothing");
  std::filesystem::remove(file, ec);
  return 0;
}
