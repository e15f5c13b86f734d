/*
 * Gathers the facts of a run's image and turns run facts, outcomes and times into the text and
 * JSON that records use. Image facts come either from reading the file or from an image already
 * loaded, and both end in the same struct, which FactsJson writes with null for what is unknown.
 */
#include "runlog/RunFacts.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <span>
#include <vector>

#include "platform/crypto/Digests.h"
#include "recording/Hex.h"

ImageFacts ReadImageFacts(const std::string& path) {
  ImageFacts facts;
  facts.path = path;
  std::ifstream file(path, std::ios::binary);
  if (!file) return facts;
  Sha256 hash;
  std::vector<char> chunk(64 * 1024);
  std::uint64_t size = 0;
  // The last, short read fails but still delivers bytes, hence the gcount test: 100000 bytes
  // arrive as 65536 and then 34464, and the read after that gets 0 and ends the loop.
  while (file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || file.gcount() > 0) {
    const auto n = static_cast<std::size_t>(file.gcount());
    hash.Update(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data()), n));
    size += n;
  }
  // After a read error size and hash stay unset, so a partial hash is not taken for the file's.
  if (file.bad()) return facts;
  facts.size = size;
  facts.sha256 = ToHex(hash.Finish());
  return facts;
}

ImageFacts ChosenImageFacts(const ImageChoice& choice) {
  ImageFacts facts;
  facts.path = choice.fileName;
  // An image that was not loaded keeps its name, with no size or hash.
  if (choice.loaded) {
    facts.size = choice.load.size;
    facts.sha256 = choice.fileSha256;
  }
  facts.package = choice.package;
  return facts;
}

namespace {

nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

}  // namespace

nlohmann::ordered_json FactsJson(const RunFacts& facts) {
  nlohmann::ordered_json j;
  j["program"] = facts.program;
  j["version"] = facts.version;
  j["command"] = facts.command;
  j["device"] = {{"path", TextOrNull(facts.devicePath)},
                 {"serial", TextOrNull(facts.deviceSerial)}};
  if (facts.image) {
    j["image"] = {{"path", facts.image->path},
                  {"size", facts.image->size ? nlohmann::ordered_json(*facts.image->size)
                                             : nlohmann::ordered_json(nullptr)},
                  {"sha256", TextOrNull(facts.image->sha256)}};
    const std::optional<PackageFacts>& p = facts.image->package;
    // Both branches are spelled as ordered_json because the conditional needs one common type.
    j["image"]["package"] = p ? nlohmann::ordered_json{{"version", p->versionText},
                                                       {"sequence", p->sequence},
                                                       {"manifest_sha256", p->manifestSha256},
                                                       {"key_id", p->keyId}}
                              : nlohmann::ordered_json(nullptr);
  } else {
    j["image"] = nullptr;
  }
  return j;
}

const char* OutcomeName(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::kSucceeded:
      return "succeeded";
    case JobOutcome::kFailed:
      return "failed";
    case JobOutcome::kAborted:
      return "aborted";
    case JobOutcome::kNone:
      break;
  }
  return "none";
}

std::string IsoTime(std::int64_t msSinceEpoch) {
  using namespace std::chrono;
  const sys_time<milliseconds> at{milliseconds(msSinceEpoch)};
  // floor rounds down before 1970 too, so the time of day is not negative: -1 gives
  // 1969-12-31T23:59:59.999Z, and 90061001 gives 1970-01-02T01:01:01.001Z.
  const sys_days day = floor<days>(at);
  const year_month_day date(day);
  const hh_mm_ss<milliseconds> time(at - day);
  char text[64];
  std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
      static_cast<long>(time.seconds().count()), static_cast<long>(time.subseconds().count()));
  return text;
}

std::string JsonLine(const nlohmann::ordered_json& value) {
  // Indent -1 puts no line breaks between fields, and those inside strings are escaped, so the
  // added one is the only one. The default error handler would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
