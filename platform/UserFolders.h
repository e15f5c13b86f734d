#pragma once

#include <string>

// The folders a window program keeps its settings in, and the few file-system
// questions the choice between them needs. One realisation per platform
// (platform/posix, platform/win32). Folders are returned with the separator
// appended.

// The folder the running program's file lies in; "" when it cannot be had.
std::string ProgramFolder();

// The folder of trusted package keys installed with the program: "keys"
// beside the programs on Windows, "../share/vela-manager/keys" from them
// elsewhere; "" when the program's folder cannot be had.
std::string InstalledKeysFolder();

// The user's own folder for this program's settings, whether it exists yet or
// not: on Windows the roaming application data folder followed by "Vela
// Manager", elsewhere $XDG_CONFIG_HOME (or ~/.config) followed by
// "vela-manager". "" when the system names none (or, on Windows, when its path
// has characters the program's code page cannot carry).
std::string UserSettingsFolder();

// The user's own folder for this program's records (the journal), whether it
// exists yet or not: on Windows the local application data folder followed by
// "Vela Manager", elsewhere $XDG_STATE_HOME (or ~/.local/state) followed by
// "vela-manager". "" when the system names none.
std::string UserStateFolder();

// Whether the two paths name the same existing folder (however spelt: case,
// short names, links, a trailing separator).
bool SameFolder(const std::string& a, const std::string& b);

// Whether something (a file, or anything else) is at path.
bool FileExists(const std::string& path);

// Whether the file at path could be written: an existing file opened for
// writing, or a new file made in its folder. Nothing is changed on the way.
bool FileCanBeWritten(const std::string& path);

// Makes folder and those of its parents that are missing, for the user alone
// where the system has such rights; true when it exists afterwards.
bool MakeFolders(const std::string& folder);
