#pragma once

#include <optional>
#include <string>

// The size of the buffer the current folder is read into, terminator included.
inline constexpr unsigned kWorkingFolderBufferSize = 260;

// The working folder for a current folder (nullopt when it couldn't be had): the
// folder followed by the separator, appended even when the folder already ends in
// one. Without a folder it is "." and the separator: the current folder, named
// relatively, since a path that didn't fit is of no use to the settings file or
// the file dialog either.
std::string ComposeWorkingFolder(const std::optional<std::string>& currentFolder);

// The working folder from the process's current folder.
std::string CurrentWorkingFolder();
