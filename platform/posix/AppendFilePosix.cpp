#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/AppendFile.h"
#include "platform/TornLine.h"

namespace {

// True when the file's last byte is not a line end: an earlier record was cut
// short (a power cut, a full disk on another system). The next record starts
// on a line of its own, so the torn one swallows nothing.
bool EndsInsideALine(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  char last = '\n';
  const bool torn = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
                    pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n';
  close(fd);
  return torn;
}

// After a short write: takes the part back when nothing was appended after it
// (true), or else tries to end its line, so that no cut record is glued to the
// next one (which also starts on a line of its own, see above).
bool TakeBackShortWrite(int fd, std::size_t written) {
  struct stat info {};
  const off_t end = lseek(fd, 0, SEEK_CUR);
  if (end >= 0 && fstat(fd, &info) == 0 && info.st_size == end &&
      ftruncate(fd, end - static_cast<off_t>(written)) == 0) {
    return true;
  }
  [[maybe_unused]] const ssize_t ended = write(fd, "\n", 1);
  return false;
}

AppendResult Append(const std::string& path, std::string_view bytes, bool synced) {
  std::string mended;
  bytes = OnALineOfItsOwn(bytes, !bytes.empty() && EndsInsideALine(path), mended);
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
    const bool takenBack = TakeBackShortWrite(fd, static_cast<std::size_t>(written));
    result.ok = false;
    result.reason = takenBack
                        ? "only part of the record could be written (disk full?); the part was "
                          "taken back"
                        : "only part of the record could be written (disk full?); its line was "
                          "ended there";
  }
  if (synced && result.ok && fsync(fd) != 0) result = {false, std::strerror(errno)};
  if (close(fd) != 0 && result.ok) result = {false, std::strerror(errno)};
  return result;
}

}  // namespace

AppendResult AppendToFile(const std::string& path, std::string_view bytes) {
  return Append(path, bytes, false);
}

AppendResult AppendToFileSynced(const std::string& path, std::string_view bytes) {
  return Append(path, bytes, true);
}

AppendResult ReplaceFileWhole(const std::string& path, std::string_view bytes) {
  const std::string temp = path + ".new-" + std::to_string(getpid());
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return {false, std::strerror(errno)};
  AppendResult result{true, {}};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result = {false, n < 0 ? std::strerror(errno) : "nothing could be written (disk full?)"};
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (result.ok && fsync(fd) != 0) result = {false, std::strerror(errno)};
  if (close(fd) != 0 && result.ok) result = {false, std::strerror(errno)};
  if (result.ok && rename(temp.c_str(), path.c_str()) != 0) result = {false, std::strerror(errno)};
  if (!result.ok) {
    unlink(temp.c_str());
    return result;
  }
  // The rename itself made durable: the folder synced.
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return result;
}

AppendResult WriteNewFile(const std::string& path, std::string_view bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return {false, std::strerror(errno)};
  AppendResult result{true, {}};
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      result = {false, written < 0 ? std::strerror(errno) : "nothing could be written"};
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (result.ok && fsync(fd) != 0) result = {false, std::strerror(errno)};
  if (close(fd) != 0 && result.ok) result = {false, std::strerror(errno)};
  if (!result.ok) unlink(path.c_str());
  return result;
}
