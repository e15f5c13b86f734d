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
