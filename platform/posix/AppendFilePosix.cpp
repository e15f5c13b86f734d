#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/AppendFile.h"

AppendResult AppendToFile(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return {false, std::strerror(errno)};
  AppendResult result{true, {}};
  ssize_t written = 0;
  do {
    written = write(fd, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) {
    result = {false, std::strerror(errno)};
  } else if (static_cast<std::size_t>(written) != bytes.size()) {
    // Writing the rest later could land another process's bytes in between.
    result = {false, "only part of the record was written (disk full?)"};
  }
  if (close(fd) != 0 && result.ok) result = {false, std::strerror(errno)};
  return result;
}
