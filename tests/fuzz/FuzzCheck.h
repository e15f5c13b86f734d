#pragma once

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

// A broken property is a finding like a crash: libFuzzer keeps the input that
// broke it and the run fails.
#define FUZZ_REQUIRE(condition, what)                                                  \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "property broken: %s (%s:%d)\n", what, __FILE__, __LINE__); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (0)

// The folder in which inputs may create files: the runner's scratch folder, or
// a fresh one per process when the target is started by hand.
inline const std::filesystem::path& FuzzScratchFolder() {
  static const std::filesystem::path folder = [] {
    const char* given = std::getenv("VELA_FUZZ_SCRATCH");
    std::filesystem::path path =
        given != nullptr && given[0] != '\0'
            ? std::filesystem::path(given)
            : std::filesystem::temp_directory_path() / ("vela-fuzz-" + std::to_string(::getpid()));
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return path;
  }();
  return folder;
}
