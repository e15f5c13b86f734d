#include "records/Outbox.h"

#include <fstream>
#include <iterator>

#include "platform/AppendFile.h"
#include "records/Journal.h"

namespace {

// The position as kept: "<offset> <run id>\n"; 0 when there is none, or when
// the journal is shorter than it (a journal replaced or cut: sent again from
// its start, the database leaves what it has).
std::size_t SentPosition(const std::string& journal) {
  std::ifstream in(SentPositionPath(journal), std::ios::binary);
  std::size_t offset = 0;
  if (!(in >> offset)) return 0;
  std::ifstream file(journal, std::ios::binary | std::ios::ate);
  const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : 0;
  return static_cast<std::streamoff>(offset) <= size ? offset : 0;
}

}  // namespace

std::string SentPositionPath(const std::string& journal) {
  return journal + ".sent";
}

OutboxResult SendJournal(const std::string& journal, LineDatabase& database,
                         std::size_t batchSize) {
  OutboxResult result;
  const JournalContents contents = ReadJournal(journal, SentPosition(journal));
  result.problems = contents.problems;
  if (!contents.readable) {
    result.sql = {SqlStatus::kFailed, "the journal " + journal + " " + contents.reason};
    return result;
  }
  if (batchSize == 0) batchSize = 1;
  std::size_t next = 0;
  while (next < contents.records.size()) {
    const std::size_t end = std::min(contents.records.size(), next + batchSize);
    const std::vector<nlohmann::ordered_json> batch(
        contents.records.begin() + static_cast<std::ptrdiff_t>(next),
        contents.records.begin() + static_cast<std::ptrdiff_t>(end));
    result.sql = database.Insert(batch);
    if (!result.sql.ok()) break;
    result.sent += batch.size();
    const std::size_t position = contents.ends[end - 1];
    const AppendResult kept = ReplaceFileWhole(
        SentPositionPath(journal),
        std::to_string(position) + " " + contents.records[end - 1].value("run", "") + "\n");
    if (!kept.ok) {
      // Sent all the same: the next send offers them again and the database
      // leaves them as they are.
      result.problems.push_back("the sent position " + SentPositionPath(journal) +
                                " cannot be kept: " + kept.reason);
    }
    next = end;
  }
  result.waiting = contents.records.size() - next;
  return result;
}

std::size_t WaitingRecords(const std::string& journal) {
  return ReadJournal(journal, SentPosition(journal)).records.size();
}
