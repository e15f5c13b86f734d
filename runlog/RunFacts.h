#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "jobs/JobResult.h"
#include "jobs/JobWindow.h"
#include "jobs/UpdateImage.h"

// What is known about a run when it starts, as the run log and the command
// line's JSON events both state it (docs/json-events.md).
inline constexpr int kRecordSchemaVersion = 1;

struct ImageFacts {
  std::string path;
  std::optional<std::uint64_t> size;    // none when the file cannot be read
  std::string sha256;                   // of the file's bytes; empty when it cannot be read
  std::optional<PackageFacts> package;  // a package that passed its checks
};

struct RunFacts {
  std::string program;  // "vela-manager-cli", "vela-manager"
  std::string version;
  std::string command;  // "detect", "update-dsp", "update-ui", "restart"
  // The device chosen before the run; empty when the job looks for the first one.
  std::string devicePath;
  std::string deviceSerial;
  std::optional<ImageFacts> image;  // update commands
};

// Reads the whole file for its size and SHA-256.
ImageFacts ReadImageFacts(const std::string& path);
// The same from the file as an update loaded it: no second read.
ImageFacts ChosenImageFacts(const ImageChoice& choice);

// The fields of RunFacts as JSON ("program", "version", "command", "device",
// "image"); unknown values are null.
nlohmann::ordered_json FactsJson(const RunFacts& facts);

// "succeeded", "failed", "aborted" or "none" (the job did not end normally).
const char* OutcomeName(JobOutcome outcome);

// UTC time as "2026-12-22T10:31:40.123Z".
std::string IsoTime(std::int64_t msSinceEpoch);

// The value as one line of JSON with its "\n"; bytes that are not valid UTF-8
// (device texts are written as read) become U+FFFD.
std::string JsonLine(const nlohmann::ordered_json& value);
