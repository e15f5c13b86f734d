/*
 * Decides which folder holds the settings file and makes that folder before a write.
 * SettingsFileFor gathers the facts from the system, and ChooseSettingsPlace decides from them
 * alone, without touching the disk. Folder strings end in a separator, so a file name is appended
 * directly.
 */
#include "app/common/SettingsLocation.h"

#include <cctype>

#include "app/common/WindowTexts.h"
#include "platform/UserFolders.h"

namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// The folder above folder (which ends in a separator) and the name of folder.
std::string Parent(const std::string& folder, std::string* name) {
  // Trailing separators are skipped first: "/opt/vela/bin/" gives the name "bin" and returns
  // "/opt/vela/".
  std::size_t end = folder.size();
  while (end > 0 && IsSeparator(folder[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !IsSeparator(folder[start - 1])) --start;
  if (name != nullptr) *name = folder.substr(start, end - start);
  return folder.substr(0, start);
}

bool NamedBin(const std::string& name) {
  if (name.size() != 3) return false;
  std::string lower;
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes.
  for (const char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "bin";
}

}  // namespace

SettingsPlace ChooseSettingsPlace(const SettingsPlaceFacts& facts) {
  if (facts.userFolder.empty()) return SettingsPlace::kWorkingFolder;
  // Tested before the installation folder, so an existing writable file there still wins.
  if (facts.workingFileExists && facts.workingFileWritable) return SettingsPlace::kWorkingFolder;
  if (facts.workingIsInstallFolder || !facts.workingFileWritable) return SettingsPlace::kUserFolder;
  return SettingsPlace::kWorkingFolder;
}

bool IsInstallFolder(const std::string& workingFolder, const std::string& programFolder) {
  if (programFolder.empty()) return false;
  if (SameFolder(workingFolder, programFolder)) return true;
  std::string name;
  const std::string above = Parent(programFolder, &name);
  // A bare "bin/" has nothing above it, and an empty path must not be compared as a folder.
  return NamedBin(name) && !above.empty() && SameFolder(workingFolder, above);
}

std::string SettingsFileFor(const std::string& workingFolder) {
  const std::string inWorkingFolder = workingFolder + kSettingsFileName;
  SettingsPlaceFacts facts;
  facts.workingIsInstallFolder = IsInstallFolder(workingFolder, ProgramFolder());
  facts.workingFileExists = FileExists(inWorkingFolder);
  facts.workingFileWritable = FileCanBeWritten(inWorkingFolder);
  facts.userFolder = UserSettingsFolder();
  return ChooseSettingsPlace(facts) == SettingsPlace::kUserFolder
             ? facts.userFolder + kSettingsFileName
             : inWorkingFolder;
}

void PrepareSettingsFolder(const std::string& settingsFile) {
  std::string name;
  // The added slash makes Parent take the file name as the last folder, leaving the real folder; a
  // bare file name leaves none to make.
  const std::string folder = Parent(settingsFile + "/", &name);
  if (!folder.empty()) MakeFolders(folder);
}
