#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "cli/CliOptions.h"
#include "jobs/UpdatePolicy.h"

// The update policy of the command line: the installed keys folder's keys and
// those of --trusted-key, and the policy flags. None, after one line on err,
// when a --trusted-key file is no public key (a usage error: the user named it).
std::optional<UpdatePolicy> CliUpdatePolicy(const CliOptions& options, std::FILE* err);

// For a command that checks no package (detect, list, restart, pack, a
// detect-only station): false, after the same line on err, when a --trusted-key
// file would be refused by an update. A key named is a key the user relies on.
bool CliTrustedKeysUsable(const CliOptions& options, std::FILE* err);
