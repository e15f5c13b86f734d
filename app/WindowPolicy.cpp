/*
 * Reads the package policy, the line's database and the journal path from the settings file, each
 * function through a CIni of its own. ReadWindowPolicy also merges in the start options; the other
 * two see only the file, so the caller has to let an option go first.
 */
#include "app/WindowPolicy.h"

#include <array>

#include "firmware/TrustedKeys.h"
#include "platform/UserFolders.h"
#include "records/Journal.h"
#include "settings/Ini.h"

namespace {

// The buffers are zero-filled and one longer than this, leaving room for the terminator.
constexpr int kPathMax = 1024;

}  // namespace

WindowPolicy ReadWindowPolicy(const WindowOptions& options, const std::string& settingsFile) {
  CIni ini;
  ini.SetPath(settingsFile.c_str());
  std::array<char, kPathMax + 1> own{};
  ini.ReadString(kPackagesSection, kTrustedKeySetting, own.data(), kPathMax, "");
  const bool requireSigned = ini.ReadInteger(kPackagesSection, kRequireSignedSetting, 0, 10) == 1;

  const std::string installed = InstalledKeysFolder();
  std::vector<std::string> settingsKeys;
  if (own[0] != '\0') settingsKeys.emplace_back(own.data());
  TrustedKeys fromSettings = LoadTrustedKeys(
      installed.empty() ? std::vector<std::string>{} : std::vector{installed}, settingsKeys);
  // Loaded apart from the settings' keys to keep the problems apart: callers stop on one from the
  // options but only report the others.
  TrustedKeys fromOptions = LoadTrustedKeys({}, options.trustedKeys);
  AddTrustedKeys(fromSettings, fromOptions);

  WindowPolicy window;
  UpdatePolicy& policy = window.policy;
  policy.trustedKeys = fromSettings.keys;
  // Either source can demand signed packages; neither can lift the other's demand.
  policy.requireSigned = options.requireSigned || requireSigned;
  window.problems = {fromOptions.problems, fromSettings.problems};
  return window;
}

std::string WindowDatabase(const std::string& settingsFile) {
  CIni ini;
  ini.SetPath(settingsFile.c_str());
  std::array<char, kPathMax + 1> named{};
  ini.ReadString(kRecordsSection, kDatabaseSetting, named.data(), kPathMax, "");
  return named.data();
}

std::string WindowJournalPath(const std::string& settingsFile) {
  CIni ini;
  ini.SetPath(settingsFile.c_str());
  std::array<char, kPathMax + 1> chosen{};
  ini.ReadString(kRecordsSection, kJournalSetting, chosen.data(), kPathMax, "");
  const std::string path = chosen.data();
  // Compared exactly: "None" would be taken as a file name.
  if (path == "none") return {};
  return path.empty() ? DefaultJournalPath() : path;
}
