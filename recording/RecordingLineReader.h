#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "recording/RecordingNames.h"

// The reader's view of one line's JSON object: each field read and checked for
// its type and range, the first problem kept with the line's number (a later
// field that fails changes nothing). Only the recording reader uses it.
class RecordingLineReader {
 public:
  using Json = nlohmann::json;

  RecordingLineReader(const Json& object, std::size_t line) : object_(object), line_(line) {}

  bool Failed() const { return !error_.empty(); }
  const std::string& Error() const { return error_; }

  // Keeps "line N: what", unless a problem is already kept.
  void Fail(const std::string& what);

  // The field; nullptr when it is missing (a failure when it is required).
  const Json* Field(const char* key, bool required = true);

  // Each gives the field's value, or a zero value once the field failed.
  std::uint64_t Unsigned(const char* key, std::uint64_t max);
  std::uint64_t UnsignedValue(const Json& value, const char* what, std::uint64_t max);
  std::int64_t Handle(const char* key);
  bool Bool(const char* key);
  bool OptionalBool(const char* key);
  std::string String(const char* key, bool required = true);
  std::vector<std::uint8_t> Bytes(const char* key, bool required);

  // One of the table's words; the table's first value once the field failed.
  template <typename Enum, std::size_t N>
  Enum Name(const char* key, const RecordingName<Enum> (&table)[N]) {
    const Json* value = Field(key);
    if (value == nullptr) return table[0].value;
    return NameValue(*value, key, table);
  }

  template <typename Enum, std::size_t N>
  Enum NameValue(const Json& value, const char* what, const RecordingName<Enum> (&table)[N]) {
    std::optional<Enum> parsed;
    if (value.is_string()) parsed = ValueOf(table, value.get_ref<const std::string&>());
    if (!parsed) {
      std::string names;
      for (const auto& entry : table) names += std::string(names.empty() ? "" : ", ") + entry.name;
      Fail(std::string("\"") + what + "\" must be one of " + names);
      return table[0].value;
    }
    return *parsed;
  }

 private:
  const Json& object_;
  std::size_t line_;
  std::string error_;
};
