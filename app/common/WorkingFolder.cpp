/*
 * Builds the folder prefix that file names are appended to, falling back to a relative one when
 * the current folder can't be read.
 */
#include "app/common/WorkingFolder.h"

#include "platform/HostServices.h"

std::string ComposeWorkingFolder(const std::optional<std::string>& currentFolder) {
  return (currentFolder ? *currentFolder : std::string(".")) + FolderSeparator();
}

std::string CurrentWorkingFolder() {
  char buffer[kWorkingFolderBufferSize] = {};
  if (!GetCurrentFolder(buffer, kWorkingFolderBufferSize))
    return ComposeWorkingFolder(std::nullopt);
  return ComposeWorkingFolder(std::string(buffer));
}
