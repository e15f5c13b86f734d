#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// A unit's runs as `history` shows them, from the journal or from the line's
// database (records/LineDatabase.h): the same rows either way.
struct HistoryRow {
  std::string runId;
  std::string time;  // the run's end, "2027-01-04T10:31:40.123Z"
  std::string station;
  std::string slot;
  std::string serial;  // escaped, as the log shows it
  std::string job;     // "update-dsp", "update-ui", "detect"
  std::string image;   // "package 1.4.0 (sequence 7)" or the image's file name
  std::string result;  // "passed" or "failed"
  std::string lastLine;
};

struct HistoryFilter {
  std::string serial;                // empty: every unit
  std::optional<std::string> since;  // an ISO time (NormalisedTime); runs that ended then or later
  std::string station;
  std::string result;  // "passed", "failed" or empty
};

// The row of a journal record; nullopt for a record that is not a run's end.
std::optional<HistoryRow> HistoryRowOf(const nlohmann::ordered_json& record);

// "what the image was": the package's version and sequence, else the file's name.
std::string ImageTextOf(const nlohmann::ordered_json& record);

// Whether the row passes the filter.
bool Matches(const HistoryRow& row, const HistoryFilter& filter);

// The rows that pass, newest first (by time, then the later in the input).
std::vector<HistoryRow> SelectHistory(const std::vector<HistoryRow>& rows,
                                      const HistoryFilter& filter);

// A time as --since takes it ("2027-01-04", "2027-01-04T10:31", "2027-01-04 10:31:40",
// with "Z" or without: UTC) in the records' form, "2027-01-04T10:31:40.000Z";
// nullopt when it is not one.
std::optional<std::string> NormalisedTime(const std::string& text);

// The rows as a table for a person (texts escaped as the log shows them), as
// CSV (RFC 4180: a header line, fields quoted where needed) or as JSON Lines.
std::string HistoryText(const std::vector<HistoryRow>& rows);
std::string HistoryCsv(const std::vector<HistoryRow>& rows);
std::string HistoryJsonLines(const std::vector<HistoryRow>& rows);
