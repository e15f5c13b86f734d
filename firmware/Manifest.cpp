/*
 * Turns manifest text into a checked Manifest and back. ParseManifest first refuses by size and
 * NUL bytes, then parses with a callback that watches depth and repeated keys, then reads the
 * fields through one Reader. The Reader keeps the first error while its helpers return false up
 * the chain, so the reason is copied out in one place. ManifestText writes what it is given
 * without these checks.
 */
#include "firmware/Manifest.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>
#include <vector>

namespace {

using Json = nlohmann::json;

// Deeper than any manifest is: refused while parsing, before it is built.
constexpr int kMaxDepth = 4;
// The two text limits count bytes, not characters; kHardwareMax counts list entries.
constexpr std::size_t kTextMax = 256;
constexpr std::size_t kNotesMax = 16 * 1024;
constexpr std::size_t kHardwareMax = 64;

struct Reader {
  std::string error;

  // Returns false so that a check can report and leave in one statement. A later error does not
  // replace the first.
  bool Fail(const std::string& why) {
    if (error.empty()) error = why;
    return false;
  }

  // The result points into object and is valid no longer than it. Null alone is no error: for an
  // optional field, error stays as it was.
  const Json* Field(const Json& object, const char* name, bool required = true) {
    const auto it = object.find(name);
    if (it == object.end()) {
      if (required) Fail(std::string("no \"") + name + "\"");
      return nullptr;
    }
    return &*it;
  }

  bool Text(const Json& object, const char* name, std::size_t max, std::string& out,
            bool required = true) {
    const Json* value = Field(object, name, required);
    // A missing optional field counts as success and leaves out unchanged.
    if (value == nullptr) return !required;
    if (!value->is_string()) return Fail(std::string("\"") + name + "\" is not a text");
    out = value->get<std::string>();
    if (out.size() > max) return Fail(std::string("\"") + name + "\" is too long");
    return true;
  }

  bool Count(const Json& object, const char* name, std::uint64_t& out) {
    const Json* value = Field(object, name);
    if (value == nullptr) return false;
    // The parser stores only whole numbers without a sign as unsigned, so -1, 1.0 and numbers
    // beyond 64 bits are refused here.
    if (!value->is_number_unsigned()) {
      return Fail(std::string("\"") + name + "\" is not a whole number");
    }
    out = value->get<std::uint64_t>();
    return true;
  }

  bool OnlyFields(const Json& object, std::initializer_list<const char*> names) {
    for (auto it = object.begin(); it != object.end(); ++it) {
      const bool known =
          std::any_of(names.begin(), names.end(), [&](const char* n) { return it.key() == n; });
      if (!known) return Fail("unknown field \"" + it.key() + "\"");
    }
    return true;
  }
};

bool IsHexDigest(const std::string& text) {
  // 64 digits spell the 32 bytes of a SHA-256. Capitals are refused, so a digest has just one
  // spelling.
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool IsHardwareVersion(const std::string& text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) return false;
  int major = 0, minor = 0;
  const char* end = text.data() + text.size();
  const auto a = std::from_chars(text.data(), text.data() + dot, major);
  const auto b = std::from_chars(text.data() + dot + 1, end, minor);
  // Both halves must be used up, which refuses "1.2.3". Printing the numbers again and comparing
  // refuses leading zeros, as "01.2" comes back as "1.2", and a number too large for an int, which
  // leaves its variable at 0.
  return a.ptr == text.data() + dot && b.ptr == end && major <= 255 && minor <= 255 &&
         std::to_string(major) + "." + std::to_string(minor) == text;
}

// The processor comes from the key in "images" and decides which form of version is valid. When
// this returns false, image may be half filled and is to be dropped.
bool ReadImage(Reader& r, const Json& value, PackageCpu cpu, ManifestImage& image) {
  const std::string where = std::string("image \"") + PackageCpuName(cpu) + "\"";
  if (!value.is_object()) return r.Fail(where + " is not an object");
  if (!r.OnlyFields(value, {"version", "size", "sha256"})) return false;
  std::string version;
  if (!r.Text(value, "version", kTextMax, version) || !r.Count(value, "size", image.size) ||
      !r.Text(value, "sha256", kTextMax, image.sha256)) {
    return false;
  }
  const std::optional<FirmwareVersion> parsed = ParseFirmwareVersion(version, cpu);
  if (!parsed) return r.Fail(where + ": \"" + version + "\" is not a build of that processor");
  if (image.size == 0) return r.Fail(where + " is empty");
  if (!IsHexDigest(image.sha256)) return r.Fail(where + ": \"sha256\" is not 64 hex digits");
  image.cpu = cpu;
  image.version = *parsed;
  return true;
}

}  // namespace

const char* PackageCpuName(PackageCpu cpu) {
  return cpu == PackageCpu::kDsp ? "dsp" : "ui";
}

std::optional<FirmwareVersion> ParseFirmwareVersion(std::string_view text, PackageCpu cpu) {
  FirmwareVersion v;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
    const char* start = at;
    const auto [next, ec] = std::from_chars(at, end, v.numbers[i]);
    // from_chars accepts a minus sign, hence the lower bound.
    if (ec != std::errc() || next == start || v.numbers[i] < 0 || v.numbers[i] > 255) {
      return std::nullopt;
    }
    // No leading zeros: the record's numbers print without them.
    if (next - start > 1 && *start == '0') return std::nullopt;
    at = next;
  }
  if (cpu == PackageCpu::kDsp) {
    if (end - at != 2 || at[0] != ' ' || (at[1] != 'd' && at[1] != 'r')) return std::nullopt;
    v.kind = at[1];
    at += 2;
  }
  // Refuses anything left over, such as a kind letter after a UI version.
  if (at != end) return std::nullopt;
  return v;
}

std::string FirmwareVersionText(const FirmwareVersion& v) {
  std::string text = std::to_string(v.numbers[0]) + "." + std::to_string(v.numbers[1]) + "." +
                     std::to_string(v.numbers[2]) + "." + std::to_string(v.numbers[3]);
  if (v.kind != 0) text += std::string(" ") + v.kind;
  return text;
}

// Null when the package has no image for cpu. Otherwise the result points into images, so changing
// that vector may invalidate it.
const ManifestImage* Manifest::ImageFor(PackageCpu cpu) const {
  for (const ManifestImage& image : images) {
    if (image.cpu == cpu) return &image;
  }
  return nullptr;
}

std::optional<Manifest> ParseManifest(std::string_view text, std::string& error) {
  if (text.size() > kManifestMaxBytes) {
    error = "the manifest is too large";
    return std::nullopt;
  }
  // The JSON reader stops at a NUL as at the end of its input, so bytes after one
  // (a second manifest a terminal would show instead) would go unread: the bytes
  // the signer reviewed must be the bytes this program reads.
  if (text.find('\0') != std::string_view::npos) {
    error = "the manifest holds a NUL byte";
    return std::nullopt;
  }
  bool tooDeep = false;
  std::optional<std::string> duplicate;
  // The keys of each object being read, innermost last: the JSON reader would
  // keep the last of two equal keys, which another reader may not.
  std::vector<std::set<std::string>> keys;
  // Called at each parse event. Every object gets its own key set, so "version" may stand in both
  // images, while {"size":1,"size":2} fails the second insert and sets duplicate. Once either
  // finding is made, each later call returns false.
  const Json::parser_callback_t checks = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth > kMaxDepth) tooDeep = true;
    if (event == Json::parse_event_t::object_start) keys.emplace_back();
    if (event == Json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
    if (event == Json::parse_event_t::key && !keys.empty() && parsed.is_string() &&
        !keys.back().insert(parsed.get<std::string>()).second && !duplicate) {
      duplicate = parsed.get<std::string>();
    }
    return !tooDeep && !duplicate;
  };
  // Strict: anything but white space after the value is refused.
  const Json json = Json::parse(text.begin(), text.end(), checks, false);
  // Both findings are tested before is_discarded(): a value refused by the callback is discarded
  // too and would be reported as bad JSON.
  if (tooDeep) {
    error = "the manifest is nested too deeply";
    return std::nullopt;
  }
  if (duplicate) {
    error = "the manifest has the key \"" + *duplicate + "\" twice in one object";
    return std::nullopt;
  }
  if (json.is_discarded()) {
    error = "the manifest is not JSON";
    return std::nullopt;
  }
  Reader r;
  Manifest m;
  std::uint64_t format = 0;
  const bool read = [&] {
    if (!json.is_object()) return r.Fail("the manifest is not a JSON object");
    // The format is judged before the field names, so a manifest of another format is refused for
    // its format and not for a field that format added.
    if (!r.Count(json, "format", format)) return false;
    if (format != kManifestFormat) {
      return r.Fail("format " + std::to_string(format) + " is not known to this program");
    }
    if (!r.OnlyFields(json, {"format", "device", "hardware", "sequence", "notes", "images"})) {
      return false;
    }
    if (!r.Text(json, "device", kTextMax, m.device) || !r.Count(json, "sequence", m.sequence) ||
        !r.Text(json, "notes", kNotesMax, m.notes, false)) {
      return false;
    }
    if (m.device.empty()) return r.Fail("\"device\" is empty");
    const Json* hardware = r.Field(json, "hardware");
    if (hardware == nullptr) return false;
    if (!hardware->is_array() || hardware->empty() || hardware->size() > kHardwareMax) {
      return r.Fail("\"hardware\" is not a list of hardware versions");
    }
    for (const Json& hw : *hardware) {
      if (!hw.is_string() || !IsHardwareVersion(hw.get<std::string>())) {
        return r.Fail("\"hardware\" holds an entry that is not \"major.minor\"");
      }
      m.hardware.push_back(hw.get<std::string>());
    }
    const Json* images = r.Field(json, "images");
    if (images == nullptr) return false;
    // One of the two images may be missing, but not both: the object must not be empty, and
    // OnlyFields allows just these two keys.
    if (!images->is_object() || images->empty()) return r.Fail("\"images\" names no image");
    if (!r.OnlyFields(*images, {"dsp", "ui"})) return false;
    // This fixed order puts the DSP first, whatever the order in the text.
    for (const PackageCpu cpu : {PackageCpu::kDsp, PackageCpu::kUi}) {
      const auto it = images->find(PackageCpuName(cpu));
      if (it == images->end()) continue;
      ManifestImage image;
      if (!ReadImage(r, *it, cpu, image)) return false;
      m.images.push_back(image);
    }
    return true;
  }();
  if (!read) {
    error = r.error;
    return std::nullopt;
  }
  m.format = static_cast<int>(format);
  return m;
}

std::string ManifestText(const Manifest& m) {
  // ordered_json keeps the order of insertion, where the plain type sorts by key, so the order of
  // the statements below is the order in the file.
  nlohmann::ordered_json j;
  j["format"] = m.format;
  j["device"] = m.device;
  j["hardware"] = m.hardware;
  j["sequence"] = m.sequence;
  // ParseManifest takes "notes" as optional, so leaving it out reads back as the same empty text.
  if (!m.notes.empty()) j["notes"] = m.notes;
  // Made an object at once, so that a manifest without images gives {} and not null.
  nlohmann::ordered_json images = nlohmann::ordered_json::object();
  for (const ManifestImage& image : m.images) {
    images[PackageCpuName(image.cpu)] = {{"version", FirmwareVersionText(image.version)},
                                         {"size", image.size},
                                         {"sha256", image.sha256}};
  }
  j["images"] = images;
  // Never throws: a text that is no UTF-8 (which the packer refuses first) is
  // written with replacement characters, and then is not the text given.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
