/*
 * Prints the recorded runs of a journal that match the options, as JSON lines, CSV or plain text.
 * RunHistory reads the journal, turns its records into rows and filters them; Show writes the rows
 * to one stream, while messages go to the other so that they never mix with the data.
 */
#include "cli/HistoryCommand.h"

#include <vector>

#include "records/History.h"
#include "records/Journal.h"

namespace {

void SayOn(std::FILE* err, const std::string& text) {
  std::fprintf(err, "vela-manager-cli: %s\n", text.c_str());
}

HistoryFilter FilterOf(const CliOptions& options) {
  HistoryFilter filter;
  filter.serial = options.serial;
  // An empty time is not handed to NormalisedTime; the filter keeps its default instead.
  if (!options.history.since.empty()) filter.since = NormalisedTime(options.history.since);
  filter.station = options.history.station;
  filter.result = options.history.result;
  return filter;
}

int Show(const CliOptions& options, const std::vector<HistoryRow>& rows, std::FILE* out,
         std::FILE* err) {
  // JSON wins when both formats are asked for.
  const std::string text = options.json          ? HistoryJsonLines(rows)
                           : options.history.csv ? HistoryCsv(rows)
                                                 : HistoryText(rows);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
  if (rows.empty()) {
    SayOn(err, "no recorded run matches");
    return kExitJobFailed;
  }
  return kExitSucceeded;
}

}  // namespace

int RunHistory(const CliOptions& options, const std::string& journalPath, std::FILE* out,
               std::FILE* err) {
  if (journalPath.empty()) {
    SayOn(err, "no journal to read: --journal FILE names one, --records CONN the line's database");
    return kExitUsage;
  }
  const JournalContents journal = ReadJournal(journalPath);
  // Problems are reported before the readable test, so they appear even when the journal is given
  // up; alone they do not stop the command.
  for (const std::string& problem : journal.problems) SayOn(err, problem);
  if (!journal.readable) {
    SayOn(err, "cannot read the journal '" + journalPath + "': " + journal.reason);
    return kExitUsage;
  }
  std::vector<HistoryRow> rows;
  for (const nlohmann::ordered_json& record : journal.records) {
    // A record that yields no row is passed over.
    if (std::optional<HistoryRow> row = HistoryRowOf(record)) rows.push_back(std::move(*row));
  }
  return Show(options, SelectHistory(rows, FilterOf(options)), out, err);
}
