/*
 * Turns the fields of one line's JSON object into plain C++ values, reporting trouble through a
 * kept message instead of an exception. The typed getters look their field up with Field, check
 * its JSON type and hand back an empty or zero value when the check fails. A caller can therefore
 * read many fields in a row and ask Failed() once at the end, but must do so before relying on the
 * values.
 */
#include "recording/RecordingLineReader.h"

#include <limits>

#include "recording/Hex.h"

void RecordingLineReader::Fail(const std::string& what) {
  if (error_.empty()) error_ = "line " + std::to_string(line_) + ": " + what;
}

const RecordingLineReader::Json* RecordingLineReader::Field(const char* key, bool required) {
  const auto it = object_.find(key);
  if (it == object_.end()) {
    if (required) Fail(std::string("missing field \"") + key + "\"");
    return nullptr;
  }
  return &*it;
}

std::uint64_t RecordingLineReader::Unsigned(const char* key, std::uint64_t max) {
  const Json* value = Field(key);
  return value != nullptr ? UnsignedValue(*value, key, max) : 0;
}

std::uint64_t RecordingLineReader::UnsignedValue(const Json& value, const char* what,
                                                 std::uint64_t max) {
  // The type test comes first because get would convert other numbers silently: -1 and 2.5 are not
  // unsigned numbers in the parsed JSON and are refused here.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) {
    Fail(std::string("\"") + what + "\" must be a whole number from 0 to " + std::to_string(max));
    return 0;
  }
  return value.get<std::uint64_t>();
}

std::int64_t RecordingLineReader::Handle(const char* key) {
  return static_cast<std::int64_t>(Unsigned(key, std::numeric_limits<std::int32_t>::max()));
}

bool RecordingLineReader::Bool(const char* key) {
  const Json* value = Field(key);
  if (value == nullptr) return false;
  if (!value->is_boolean()) {
    Fail(std::string("\"") + key + "\" must be true or false");
    return false;
  }
  return value->get<bool>();
}

bool RecordingLineReader::OptionalBool(const char* key) {
  // A missing field means false, yet a present one still goes through Bool, so "yes" in place of
  // true is a failure.
  return Field(key, false) != nullptr && Bool(key);
}

std::string RecordingLineReader::String(const char* key, bool required) {
  const Json* value = Field(key, required);
  if (value == nullptr) return {};
  if (!value->is_string()) {
    Fail(std::string("\"") + key + "\" must be a string");
    return {};
  }
  return value->get<std::string>();
}

std::vector<std::uint8_t> RecordingLineReader::Bytes(const char* key, bool required) {
  const Json* value = Field(key, required);
  if (value == nullptr) return {};
  std::optional<std::vector<std::uint8_t>> bytes;
  if (value->is_string()) bytes = FromHex(value->get_ref<const std::string&>());
  if (!bytes) {
    Fail(std::string("\"") + key + "\" must be hexadecimal digits, two a byte");
    return {};
  }
  return *bytes;
}
