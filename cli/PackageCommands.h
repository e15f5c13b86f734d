#pragma once

#include <cstdio>

#include "cli/CliOptions.h"

// inspect FILE: the package's manifest and who signed it; 0 when every check
// that needs no device passed, 1 when it is refused, 2 for a usage error.
int RunInspect(const CliOptions& options, std::FILE* out, std::FILE* err);

// pack: builds a package (signed here, or from a manifest minisign signed), or
// with --manifest-only the manifest alone. 0, 1 when a file cannot be used, 2
// for a usage error.
int RunPack(const CliOptions& options, std::FILE* out, std::FILE* err);
