#include "cli/Trust.h"

#include <memory>
#include <string>

#include "cli/RecordsCommands.h"
#include "firmware/TrustedKeys.h"
#include "platform/UserFolders.h"
#include "records/LineMemory.h"

std::optional<UpdatePolicy> CliUpdatePolicy(const CliOptions& options, std::FILE* err) {
  const std::string installed = InstalledKeysFolder();
  const TrustedKeys installedKeys =
      LoadTrustedKeys(installed.empty() ? std::vector<std::string>{} : std::vector{installed}, {});
  // A key file in the installed folder that is no key is the installer's
  // problem, not this run's: it is named and left out.
  for (const std::string& problem : installedKeys.problems) {
    std::fprintf(err, "vela-manager-cli: ignored trusted key %s\n", problem.c_str());
  }
  const TrustedKeys named = LoadTrustedKeys({}, options.trustedKeys);
  if (!named.problems.empty()) {
    std::fprintf(err, "vela-manager-cli: --trusted-key %s\n", named.problems.front().c_str());
    return std::nullopt;
  }
  UpdatePolicy policy;
  policy.trustedKeys = installedKeys.keys;
  policy.trustedKeys.insert(policy.trustedKeys.end(), named.keys.begin(), named.keys.end());
  policy.requireSigned = options.requireSigned;
  policy.allowOlder = options.allowOlder;
  policy.allowReinstall = options.allowReinstall;
  if (!options.records.empty()) {
    // The rollback floor: the line's records of the unit, asked at its check.
    const auto memory = std::make_shared<LineMemory>(
        options.records, DatabaseNamed(options.records), [err](const std::string& line) {
          std::fprintf(err, "vela-manager-cli: %s\n", line.c_str());
        });
    policy.recordedSequence = [memory](const DeviceDetails& unit, Processor processor) {
      return memory->HighestSequence(unit,
                                     processor == Processor::kUi ? "update-ui" : "update-dsp");
    };
  }
  return policy;
}
