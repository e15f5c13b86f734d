#include "records/History.h"

#include <algorithm>
#include <cstdio>

#include "runlog/RunFacts.h"

namespace {

std::string StringAt(const nlohmann::ordered_json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string FileNameOf(const std::string& path) {
  const std::size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

bool AllDigits(const std::string& text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return false;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// A person's text in a table: no control byte reaches the terminal.
std::string Shown(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    } else {
      shown.push_back(c);
    }
  }
  return shown.empty() ? "-" : shown;
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  return quoted + "\"";
}

}  // namespace

std::string ImageTextOf(const nlohmann::ordered_json& record) {
  const auto image = record.find("image");
  if (image == record.end() || !image->is_object()) return {};
  const auto package = image->find("package");
  if (package != image->end() && package->is_object()) {
    const auto sequence = package->find("sequence");
    return "package " + StringAt(*package, "version") +
           (sequence != package->end() && sequence->is_number_integer()
                ? " (sequence " + std::to_string(sequence->get<std::uint64_t>()) + ")"
                : std::string());
  }
  return FileNameOf(StringAt(*image, "path"));
}

std::optional<HistoryRow> HistoryRowOf(const nlohmann::ordered_json& record) {
  if (!record.is_object() || StringAt(record, "run").empty()) return std::nullopt;
  HistoryRow row;
  row.runId = StringAt(record, "run");
  row.time = StringAt(record, "time");
  row.station = StringAt(record, "station");
  row.slot = StringAt(record, "slot");
  const auto unit = record.find("unit");
  if (unit != record.end() && unit->is_object()) row.serial = StringAt(*unit, "serial");
  if (row.serial.empty()) {
    const auto device = record.find("device");
    if (device != record.end()) row.serial = StringAt(*device, "serial");
  }
  row.job = StringAt(record, "command");
  row.image = ImageTextOf(record);
  row.result = StringAt(record, "outcome") == "succeeded" ? "passed" : "failed";
  row.lastLine = StringAt(record, "last_line");
  return row;
}

bool Matches(const HistoryRow& row, const HistoryFilter& filter) {
  if (!filter.serial.empty() && row.serial != filter.serial) return false;
  if (filter.since && row.time < *filter.since) return false;
  if (!filter.station.empty() && row.station != filter.station) return false;
  if (!filter.result.empty() && row.result != filter.result) return false;
  return true;
}

std::vector<HistoryRow> SelectHistory(const std::vector<HistoryRow>& rows,
                                      const HistoryFilter& filter) {
  std::vector<HistoryRow> kept;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (Matches(*it, filter)) kept.push_back(*it);
  }
  // Reversed first, so that of two runs that ended in the same millisecond
  // the later in the journal comes first.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const HistoryRow& a, const HistoryRow& b) { return a.time > b.time; });
  return kept;
}

std::optional<std::string> NormalisedTime(const std::string& given) {
  std::string text = given;
  if (!text.empty() && (text.back() == 'Z' || text.back() == 'z')) text.pop_back();
  // yyyy-mm-dd
  if (!AllDigits(text, 0, 4) || text.size() < 10 || text[4] != '-' || !AllDigits(text, 5, 2) ||
      text[7] != '-' || !AllDigits(text, 8, 2)) {
    return std::nullopt;
  }
  std::string hh = "00", mm = "00", ss = "00", ms = "000";
  if (text.size() > 10) {
    if ((text[10] != 'T' && text[10] != ' ') || !AllDigits(text, 11, 2) || text.size() < 16 ||
        text[13] != ':' || !AllDigits(text, 14, 2)) {
      return std::nullopt;
    }
    hh = text.substr(11, 2);
    mm = text.substr(14, 2);
    if (text.size() > 16) {
      if (text[16] != ':' || !AllDigits(text, 17, 2)) return std::nullopt;
      ss = text.substr(17, 2);
      if (text.size() > 19) {
        if (text[19] != '.' || !AllDigits(text, 20, 3) || text.size() != 23) return std::nullopt;
        ms = text.substr(20, 3);
      }
    }
  }
  const int month = std::stoi(text.substr(5, 2));
  const int day = std::stoi(text.substr(8, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31 || std::stoi(hh) > 23 || std::stoi(mm) > 59 ||
      std::stoi(ss) > 60) {
    return std::nullopt;
  }
  return text.substr(0, 10) + "T" + hh + ":" + mm + ":" + ss + "." + ms + "Z";
}

std::string HistoryText(const std::vector<HistoryRow>& rows) {
  std::string text;
  for (const HistoryRow& r : rows) {
    text += r.time + "  " + Shown(r.station) + "  " + Shown(r.slot) + "  " + Shown(r.serial) +
            "  " + Shown(r.job) + "  " + Shown(r.image) + "  " + r.result + "  " +
            Shown(r.lastLine) + "\n";
  }
  return text;
}

std::string HistoryCsv(const std::vector<HistoryRow>& rows) {
  std::string text = "time,station,slot,serial,job,image,result,last_line,run\r\n";
  for (const HistoryRow& r : rows) {
    text += CsvField(r.time) + "," + CsvField(r.station) + "," + CsvField(r.slot) + "," +
            CsvField(r.serial) + "," + CsvField(r.job) + "," + CsvField(r.image) + "," +
            CsvField(r.result) + "," + CsvField(r.lastLine) + "," + CsvField(r.runId) + "\r\n";
  }
  return text;
}

std::string HistoryJsonLines(const std::vector<HistoryRow>& rows) {
  std::string text;
  for (const HistoryRow& r : rows) {
    text += JsonLine(nlohmann::ordered_json{{"time", r.time},
                                            {"station", r.station},
                                            {"slot", r.slot},
                                            {"serial", r.serial},
                                            {"job", r.job},
                                            {"image", r.image},
                                            {"result", r.result},
                                            {"last_line", r.lastLine},
                                            {"run", r.runId}});
  }
  return text;
}
