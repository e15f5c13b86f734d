#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

// A settings file in the Windows initialization format: string values through the
// platform's profile-string functions, integers in radix 2, 8, 10 or 16 on top.
// Reports no errors: reads fall back to the defaults, writes return 0 on failure.
class CIni {
 public:
  CIni();
  virtual ~CIni();

  CIni(const CIni&) = delete;
  CIni& operator=(const CIni&) = delete;

  // Holds a private copy of path. Null empties a held path (a later read or write
  // then reaches no file) and does nothing when no path is held.
  void SetPath(const char* path);

  // The held path, or null before the first SetPath with a path.
  const char* Path() const { return path_.get(); }

  // Copies at most len characters of the value (or of def when it is missing) and a
  // terminator into buffer (len + 1 bytes; may be null). Returns the value's full
  // length, which may be more than len.
  int ReadString(const char* section, const char* key, char* buffer, int len, const char* def);

  // Writes value (null writes an empty value; the key is never deleted). Returns
  // non-zero when written, 0 for a null section or key or a failed write.
  int WriteString(const char* section, const char* key, const char* value);

  // Reads the value as an unsigned 32-bit number in radix 2, 8 or 16 when radix is
  // one of these and in radix 10 otherwise, returned as a signed integer. A missing
  // or empty value returns def.
  int ReadInteger(const char* section, const char* key, int def, int radix);

  // Writes value in radix 2, 8 or 16 (as unsigned) or signed decimal otherwise.
  int WriteInteger(const char* section, const char* key, int value, int radix);

  // One key of WriteIntegers.
  struct Integer {
    const char* key;
    int value;
  };
  // Writes each value as WriteInteger does, all in one replacement of the file
  // where this program writes the file itself: values that belong together (a
  // window's Left and Top) are never left half old, half new. Non-zero when
  // written; 0 for a null section or key or a failed write.
  int WriteIntegers(const char* section, std::initializer_list<Integer> values, int radix);

 private:
  // Integer texts hold at most 64 characters and a terminator.
  static constexpr std::size_t kIntegerBufferSize = 65;

  std::unique_ptr<char[]> ReadStringAlloc(const char* section, const char* key, const char* def);
  static void FormatInteger(int value, char* buffer, int radix);
  static void FormatBase2(std::uint32_t value, char* buffer, std::size_t digitLimit);
  bool HasUsablePath() const { return path_ != nullptr && path_[0] != '\0'; }

  std::unique_ptr<char[]> path_;
};
