#pragma once

#include <string>

// Where the window keeps its settings file ("VelaManager.ini"). The working
// folder stays the place where it is the user's, and a file that is already there
// and can be written is used wherever it is (a portable copy keeps its settings
// beside it, as before). Otherwise, where the working folder is the program's own
// installation folder (a Start-menu entry starts the program there; Explorer
// starts a program in its own folder), or the file cannot be written there, the
// file lives in the user's settings folder (platform/UserFolders.h), which is
// made at the first write.

// What the choice rests on, gathered from the system by SettingsFileFor.
struct SettingsPlaceFacts {
  bool workingIsInstallFolder = false;  // the program's folder, or the folder above its bin
  bool workingFileExists = false;       // the file is there in the working folder
  bool workingFileWritable = false;     // the file in the working folder can be made or rewritten
  std::string userFolder;               // the user's settings folder; "" when there is none
};

enum class SettingsPlace { kWorkingFolder, kUserFolder };

// The rule alone. Without a user folder the working folder stays the place, as a
// file that cannot be kept is no worse than none.
SettingsPlace ChooseSettingsPlace(const SettingsPlaceFacts& facts);

// Whether the working folder is the installation folder of the program that lies
// in programFolder: that folder itself, or the one above it when the program lies
// in a folder named "bin" (as both packages install it). Both end in a separator.
bool IsInstallFolder(const std::string& workingFolder, const std::string& programFolder);

// The settings file for a working folder (ending in the separator), chosen as above.
std::string SettingsFileFor(const std::string& workingFolder);

// Makes the settings file's folder where it is missing, before a write: the user's
// settings folder does not exist before the first.
void PrepareSettingsFolder(const std::string& settingsFile);
