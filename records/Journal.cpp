#include "records/Journal.h"

#include <fstream>
#include <iterator>

#include "platform/UserFolders.h"
#include "runlog/RunFacts.h"

namespace {

std::string FolderOfFile(const std::string& path) {
  const std::size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

}  // namespace

std::string DefaultJournalPath() {
  const std::string folder = UserStateFolder();
  return folder.empty() ? folder : folder + "journal.jsonl";
}

AppendResult JournalWritable(const std::string& path) {
  const std::string folder = FolderOfFile(path);
  if (!folder.empty() && !MakeFolders(folder)) {
    return {false, "its folder " + folder + " cannot be made"};
  }
  return CanAppendRecord(path);
}

AppendResult AppendToJournal(const std::string& path, const nlohmann::ordered_json& record) {
  return AppendToFileSynced(path, JsonLine(record));
}

JournalContents ReadJournal(const std::string& path, std::size_t from) {
  JournalContents contents;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (FileExists(path)) {
      contents.readable = false;
      contents.reason = "it cannot be opened";
    }
    return contents;
  }
  // Only what follows the sent position is read: a long journal costs a
  // send no more than its new records.
  file.seekg(static_cast<std::streamoff>(from));
  if (!file) return contents;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) {
    contents.readable = false;
    contents.reason = "it cannot be read";
    return contents;
  }
  // Offsets are the file's (from on); line numbers count from the position.
  std::size_t lineNumber = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    const bool whole = end != std::string::npos;
    const std::size_t next = whole ? end + 1 : text.size();
    const std::string line = text.substr(at, (whole ? end : text.size()) - at);
    ++lineNumber;
    at = next;
    if (line.empty()) continue;
    nlohmann::ordered_json record = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!whole) {
      // Cut short by a crash, or still being written by another process: not
      // taken, and not passed over either (the next append starts a line of
      // its own after it, which makes it a line that is skipped below).
      contents.problems.push_back("journal " + path +
                                  ": its last line is not a whole record "
                                  "(cut short, or being written); left out");
      break;
    }
    if (record.is_discarded() || !record.is_object() || !record.contains("run")) {
      contents.problems.push_back("journal " + path + ": line " + std::to_string(lineNumber) +
                                  (from > 0 ? " after the sent position" : "") +
                                  " is not a whole record (cut short?); skipped");
      contents.skippedEnd = from + next;
      continue;
    }
    contents.records.push_back(std::move(record));
    contents.ends.push_back(from + next);
  }
  return contents;
}
