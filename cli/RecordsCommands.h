#pragma once

#include <cstdio>
#include <string>

#include "cli/CliOptions.h"

// `history`: the runs the options ask for, newest first, from the line's
// database when --records names one, else from the journal at journalPath.
// 0 when some run matched, 1 when none did, 2 when the records cannot be read.
int RunHistory(const CliOptions& options, const std::string& journalPath, std::FILE* out,
               std::FILE* err);

// `records sync`: sends the journal's records the line's database lacks. 0
// when none waits any more, 1 when some still wait (the reason on err), 2 for
// a journal that cannot be read.
int RunRecordsSync(const CliOptions& options, const std::string& journalPath, std::FILE* out,
                   std::FILE* err);

// After a record was appended: sends what waits to the line's database when
// --records names one. A database that cannot take them is said on err; the
// records wait in the journal, and the run's outcome stays as it was.
void SendRecordsAfterRun(const CliOptions& options, const std::string& journalPath, std::FILE* err);

// "the line's database (CONNECTION): " for a line, the password hidden.
std::string DatabaseNamed(const std::string& connection);
