#include "cli/Trust.h"

#include <memory>
#include <string>

#include "cli/RecordsCommands.h"
#include "firmware/TrustedKeys.h"
#include "jobs/DeviceText.h"
#include "platform/UserFolders.h"
#include "records/LineMemory.h"

namespace {

// The installed keys and those of --trusted-key, one set; none, after one line
// on err, when a named file is no public key or shares an installed key's id.
std::optional<TrustedKeys> CliTrustedKeys(const CliOptions& options, std::FILE* err,
                                          bool sayIgnored) {
  const std::string installed = InstalledKeysFolder();
  TrustedKeys trusted =
      LoadTrustedKeys(installed.empty() ? std::vector<std::string>{} : std::vector{installed}, {});
  // A key file in the installed folder that is no key is the installer's
  // problem, not this run's: it is named and left out.
  for (const std::string& problem : sayIgnored ? trusted.problems : std::vector<std::string>{}) {
    std::fprintf(err, "vela-manager-cli: ignored trusted key %s\n", ShownText(problem).c_str());
  }
  TrustedKeys named = LoadTrustedKeys({}, options.trustedKeys);
  AddTrustedKeys(trusted, named);
  if (!named.problems.empty()) {
    std::fprintf(err, "vela-manager-cli: --trusted-key %s\n",
                 ShownText(named.problems.front()).c_str());
    return std::nullopt;
  }
  return trusted;
}

}  // namespace

std::optional<UpdatePolicy> CliUpdatePolicy(const CliOptions& options, std::FILE* err) {
  const std::optional<TrustedKeys> trusted = CliTrustedKeys(options, err, true);
  if (!trusted) return std::nullopt;
  UpdatePolicy policy;
  policy.trustedKeys = trusted->keys;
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

bool CliTrustedKeysUsable(const CliOptions& options, std::FILE* err) {
  return options.trustedKeys.empty() || CliTrustedKeys(options, err, false).has_value();
}
