/*
 * Lists recorded runs and sends waiting records to the line's database. RunHistory reads from the
 * database or from the journal, but both ways end in Show, so format and exit status do not depend
 * on the source. The journal doubles as the queue for sending: RunRecordsSync and
 * SendRecordsAfterRun pass it to SendJournal, or only count what waits when the database does not
 * open. Messages go to err, so JSON or CSV on out can be piped.
 */
#include "cli/RecordsCommands.h"

#include <vector>

#include "records/History.h"
#include "records/Journal.h"
#include "records/LineDatabase.h"
#include "records/Outbox.h"

namespace {

void SayOn(std::FILE* err, const std::string& text) {
  std::fprintf(err, "vela-manager-cli: %s\n", text.c_str());
}

// The database query and SelectHistory take this same filter, so a new history option needs adding
// only here.
HistoryFilter FilterOf(const CliOptions& options) {
  HistoryFilter filter;
  filter.serial = options.serial;
  if (!options.history.since.empty()) filter.since = NormalisedTime(options.history.since);
  filter.station = options.history.station;
  filter.result = options.history.result;
  return filter;
}

// JSON wins when CSV is asked for too. Output is flushed before the message on err, which keeps
// the two in order on a shared terminal.
int Show(const CliOptions& options, const std::vector<HistoryRow>& rows, std::FILE* out,
         std::FILE* err) {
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

std::string DatabaseNamed(const std::string& connection) {
  return "the line's database (" + ShownConnection(connection) + "): ";
}

int RunHistory(const CliOptions& options, const std::string& journalPath, std::FILE* out,
               std::FILE* err) {
  if (!options.records.empty()) {
    SqlResult result;
    const std::unique_ptr<LineDatabase> database = LineDatabase::Open(options.records, result);
    std::vector<HistoryRow> rows;
    // A failed open skips the query and leaves its reason in result, so the one check below covers
    // both failures.
    if (database) result = database->History(FilterOf(options), rows);
    if (!result.ok()) {
      SayOn(err, DatabaseNamed(options.records) + result.message);
      return kExitUsage;
    }
    return Show(options, rows, out, err);
  }
  if (journalPath.empty()) {
    SayOn(err, "no journal to read: --journal FILE names one, --records CONN the line's database");
    return kExitUsage;
  }
  const JournalContents journal = ReadJournal(journalPath);
  // Problems are reported but do not stop the listing; only an unreadable journal does.
  for (const std::string& problem : journal.problems) SayOn(err, problem);
  if (!journal.readable) {
    SayOn(err, "cannot read the journal '" + journalPath + "': " + journal.reason);
    return kExitUsage;
  }
  std::vector<HistoryRow> rows;
  for (const nlohmann::ordered_json& record : journal.records) {
    // Records that give no history row are left out without a message.
    if (std::optional<HistoryRow> row = HistoryRowOf(record)) rows.push_back(std::move(*row));
  }
  return Show(options, SelectHistory(rows, FilterOf(options)), out, err);
}

int RunRecordsSync(const CliOptions& options, const std::string& journalPath, std::FILE* out,
                   std::FILE* err) {
  if (journalPath.empty()) {
    SayOn(err, "no journal to send: --journal FILE names one");
    return kExitUsage;
  }
  SqlResult opened;
  const std::unique_ptr<LineDatabase> database = LineDatabase::Open(options.records, opened);
  if (!database) {
    // Nothing was sent, so the count comes straight from the journal.
    SayOn(err, DatabaseNamed(options.records) + opened.message + "; " +
                   std::to_string(WaitingRecords(journalPath)) + " records wait in the journal '" +
                   journalPath + "'");
    return kExitJobFailed;
  }
  const OutboxResult sent = SendJournal(journalPath, *database);
  for (const std::string& problem : sent.problems) SayOn(err, problem);
  std::fprintf(out, "records sync: %zu sent, %zu waiting\n", sent.sent, sent.waiting);
  std::fflush(out);
  // Checked after the counts are printed, so a send that broke off still shows how far it got.
  if (!sent.sql.ok()) {
    SayOn(err, DatabaseNamed(options.records) + sent.sql.message);
    return kExitJobFailed;
  }
  return kExitSucceeded;
}

void SendRecordsAfterRun(const CliOptions& options, const std::string& journalPath,
                         std::FILE* err) {
  if (options.records.empty() || journalPath.empty()) return;
  SqlResult opened;
  const std::unique_ptr<LineDatabase> database = LineDatabase::Open(options.records, opened);
  OutboxResult sent;
  if (database) {
    sent = SendJournal(journalPath, *database);
  } else {
    // Puts a failed open into the same form as a failed send, so one message below serves both.
    sent.sql = opened;
    sent.waiting = WaitingRecords(journalPath);
  }
  if (sent.sql.ok()) return;
  SayOn(err, DatabaseNamed(options.records) + sent.sql.message + "; " +
                 std::to_string(sent.waiting) +
                 " records wait in the journal (vela-manager-cli records sync sends them)");
}
