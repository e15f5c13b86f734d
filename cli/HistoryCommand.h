#pragma once

#include <cstdio>
#include <string>

#include "cli/CliOptions.h"

// `history`: the runs the options ask for, newest first, from the line's
// database when --records names one, else from the journal at journalPath.
// 0 when some run matched, 1 when none did, 2 when the records cannot be read.
int RunHistory(const CliOptions& options, const std::string& journalPath, std::FILE* out,
               std::FILE* err);
