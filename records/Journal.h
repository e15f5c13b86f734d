#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/AppendFile.h"

// The journal: every update's and every station unit's record, one JSON
// object a line, in the order the runs ended. Each record is appended with
// one write and synced to the disk before the run's end is reported, so a
// record the program has reported is there after a crash or a power cut, and
// stations or programs sharing one journal never tear each other's lines. It
// is also the outbox of the line's database (records/Outbox.h).

// "journal.jsonl" in the user's state folder (platform/UserFolders.h); "" when
// the system names none.
std::string DefaultJournalPath();

// Whether a record could be appended at path: its folder made when missing
// (for the user alone) and an empty append tried. Nothing is written.
AppendResult JournalWritable(const std::string& path);

// Appends the record whole and synced.
AppendResult AppendToJournal(const std::string& path, const nlohmann::ordered_json& record);

// A journal as read back. A line that is not a whole JSON object (the last
// record of a run cut short by a power cut or a full disk) is skipped and
// told in problems; the records after it are read all the same.
struct JournalContents {
  bool readable = true;  // false: the file exists but cannot be read (reason)
  std::string reason;
  std::vector<nlohmann::ordered_json> records;  // in the file's order
  std::vector<std::string> problems;            // one line each, for a person
  // Each record's end offset in the file: records[i] ends at ends[i], the
  // outbox's sent position.
  std::vector<std::size_t> ends;
  // The end of the last line that was skipped as not a record (0: none).
  std::size_t skippedEnd = 0;
};

// Reads the journal from its start; a missing file is an empty journal.
// Reading starts at from (a sent position) when it is given.
JournalContents ReadJournal(const std::string& path, std::size_t from = 0);
