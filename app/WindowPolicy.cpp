#include "app/WindowPolicy.h"

#include <array>

#include "firmware/TrustedKeys.h"
#include "jobs/UpdatePolicy.h"
#include "platform/UserFolders.h"
#include "records/Journal.h"
#include "settings/Ini.h"

namespace {

constexpr int kPathMax = 1024;

}  // namespace

PolicyProblems SetWindowUpdatePolicy(const WindowOptions& options,
                                     const std::string& settingsFile) {
  CIni ini;
  ini.SetPath(settingsFile.c_str());
  std::array<char, kPathMax + 1> own{};
  ini.ReadString(kPackagesSection, kTrustedKeySetting, own.data(), kPathMax, "");
  const bool requireSigned = ini.ReadInteger(kPackagesSection, kRequireSignedSetting, 0, 10) == 1;

  const std::string installed = InstalledKeysFolder();
  std::vector<std::string> settingsKeys;
  if (own[0] != '\0') settingsKeys.emplace_back(own.data());
  const TrustedKeys fromSettings = LoadTrustedKeys(
      installed.empty() ? std::vector<std::string>{} : std::vector{installed}, settingsKeys);
  const TrustedKeys fromOptions = LoadTrustedKeys({}, options.trustedKeys);

  UpdatePolicy& policy = WindowUpdatePolicy();
  policy = UpdatePolicy{};
  policy.trustedKeys = fromSettings.keys;
  policy.trustedKeys.insert(policy.trustedKeys.end(), fromOptions.keys.begin(),
                            fromOptions.keys.end());
  policy.requireSigned = options.requireSigned || requireSigned;
  return {fromOptions.problems, fromSettings.problems};
}

std::string WindowJournalPath(const std::string& settingsFile) {
  CIni ini;
  ini.SetPath(settingsFile.c_str());
  std::array<char, kPathMax + 1> chosen{};
  ini.ReadString(kRecordsSection, kJournalSetting, chosen.data(), kPathMax, "");
  const std::string path = chosen.data();
  if (path == "none") return {};
  return path.empty() ? DefaultJournalPath() : path;
}
