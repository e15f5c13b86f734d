// The command-line parser on any argument vector: no crash, and every result
// is one the front end can act on (a job with what it needs, help, version, or
// a usage error with its reason).
#include <cstdint>
#include <string>
#include <vector>

#include "cli/CliOptions.h"
#include "jobs/CommandMailbox.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The arguments: the input split at NUL bytes, as the kernel hands them over.
  std::vector<std::string> args;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty()) args.push_back(current);

  const CliOptions options = ParseCliOptions(args);
  switch (options.action) {
    case CliOptions::Action::kRunJob: {
      FUZZ_REQUIRE(options.command != CliCommand::kJob || options.job != nullptr,
                   "a job command names its row of the job table");
      const bool update = options.command == CliCommand::kJob && options.job->NeedsImage();
      const bool takesFile = update || options.command == CliCommand::kInspect;
      FUZZ_REQUIRE(takesFile == !options.file.empty(),
                   "an update or inspect, and only these, has a FILE");
      FUZZ_REQUIRE(options.error.empty(), "a job carries no usage error");
      break;
    }
    case CliOptions::Action::kUsageError:
      FUZZ_REQUIRE(!options.error.empty(), "a usage error says why");
      break;
    case CliOptions::Action::kHelp:
    case CliOptions::Action::kVersion:
      break;
    default:
      FUZZ_REQUIRE(false, "a known action");
  }
  // The same words give the same answer.
  const CliOptions again = ParseCliOptions(args);
  FUZZ_REQUIRE(again.action == options.action && again.command == options.command &&
                   again.file == options.file && again.simulate == options.simulate &&
                   again.error == options.error,
               "parsing is repeatable");
  return 0;
}
