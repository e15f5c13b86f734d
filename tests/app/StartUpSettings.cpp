/*
 * Reads and writes start-up numbers in decimal, through a new CIni for each call; both functions
 * build the path and name the section alike, so for one folder a read and a write meet in the same
 * file.
 */
#include "tests/app/StartUpSettings.h"

#include <string>

#include "app/common/WindowTexts.h"
#include "settings/Ini.h"

namespace {

constexpr int kRadix = 10;

std::string SettingsIn(const std::filesystem::path& folder) {
  return (folder / kSettingsFileName).string();
}

}  // namespace

int ReadStartUpIn(const std::filesystem::path& folder, const char* key, int def) {
  CIni ini;
  ini.SetPath(SettingsIn(folder).c_str());
  return ini.ReadInteger(kSettingsSection, key, def, kRadix);
}

void WriteStartUpIn(const std::filesystem::path& folder, int left, int top) {
  CIni ini;
  ini.SetPath(SettingsIn(folder).c_str());
  ini.WriteInteger(kSettingsSection, "Left", left, kRadix);
  ini.WriteInteger(kSettingsSection, "Top", top, kRadix);
}
