#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the command line asks for.
struct CliOptions {
  enum class Action { kRunJob, kHelp, kVersion, kUsageError };
  Action action = Action::kUsageError;
  std::uint8_t command = 0;  // cmdDetect, cmdUpdateDsp or cmdUpdateUi
  std::string file;          // update commands: the image, as given
  bool simulate = false;
  std::string record;  // --record FILE: write the session's requests to FILE
  std::string replay;  // --replay FILE: answer from FILE instead of a device
  bool replayTiming = false;
  std::string error;  // kUsageError: the one-line reason
};

CliOptions ParseCliOptions(const std::vector<std::string>& args);

// The synopsis that --help prints.
const char* CliUsage();

// Exit statuses.
inline constexpr int kExitSucceeded = 0;
inline constexpr int kExitJobFailed = 1;
inline constexpr int kExitUsage = 2;
