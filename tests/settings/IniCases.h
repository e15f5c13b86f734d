#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Settings-file cases that hold on every platform: run against the POSIX profile
// functions here and against the real Windows ones in the Windows build. Each case
// starts from one file ("VelaManager.ini" in a fresh folder; nullopt: no file).

struct ReadIntegerCase {
  std::string name;
  std::optional<std::string> file;
  const char* section;
  const char* key;
  int def;
  int radix;
  int expected;
};

struct ReadStringCase {
  std::string name;
  std::optional<std::string> file;
  const char* section;
  const char* key;
  int len;  // the buffer holds len + 1 bytes
  const char* def;
  std::string expectedText;
  int expectedLength;
};

// Written into a missing file, then read back as text and as an integer.
struct WriteIntegerCase {
  std::string name;
  int value;
  int radix;
  std::string expectedText;
};

std::vector<ReadIntegerCase> ReadIntegerCases();
std::vector<ReadStringCase> ReadStringCases();
std::vector<WriteIntegerCase> WriteIntegerCases();

// Test names show the case names, not the bytes of the case.
inline void PrintTo(const ReadIntegerCase& c, std::ostream* os) {
  *os << c.name;
}
inline void PrintTo(const ReadStringCase& c, std::ostream* os) {
  *os << c.name;
}
inline void PrintTo(const WriteIntegerCase& c, std::ostream* os) {
  *os << c.name;
}

// Bytes of every value 0..255, over and over: a file that is not text.
std::string BinaryBytes(std::size_t count);
