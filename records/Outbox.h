#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/SqlDatabase.h"
#include "records/LineDatabase.h"

// The journal is the outbox of the line's database: a record goes to the
// database only once it is in the journal, and records go in the journal's
// order. Beside the journal, "<journal>.sent" holds the sent position: the
// end of the last record the database is known to have, replaced whole
// (platform/AppendFile.h) after each transaction that sent records commits.
//
// Nothing is lost: the position moves only after the database committed, so
// a crash or a lost connection at any step leaves every record after the
// position to be sent again. Nothing is doubled: the database keys runs by
// their run id and leaves a record it has alone (records/LineDatabase.h), so
// a record sent again after a crash between the commit and the position's
// write changes nothing. The position only saves re-reading and re-sending;
// the run id is the guarantee.

struct OutboxResult {
  SqlResult sql;                      // the first failure; ok when every record went
  std::size_t sent = 0;               // records the database took in this call
  std::size_t waiting = 0;            // records after the sent position still not sent
  std::vector<std::string> problems;  // journal lines skipped, a position that cannot be kept
};

// Where the sent position of the journal is kept.
std::string SentPositionPath(const std::string& journal);

// Sends the journal's records after the sent position, in batches of
// batchSize records a transaction.
OutboxResult SendJournal(const std::string& journal, LineDatabase& database,
                         std::size_t batchSize = 500);

// The records after the sent position (what SendJournal would send).
std::size_t WaitingRecords(const std::string& journal);
