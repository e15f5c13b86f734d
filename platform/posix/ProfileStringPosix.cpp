// The profile-string functions for systems without them: the same file format and
// the same observable results as on Windows. Lines end at "\n" (a "\r" before it is
// kept with the line); a line whose first non-blank is "[" and that holds a "]" opens
// a section; a line whose first non-blank is ";" is a comment; any other line with
// "=" is a key. Names match case-insensitively, blanks around names (in the file and
// as asked for) and values are ignored, one pair of matching quotes around a value
// is dropped on reading, and the first matching section and the first matching key
// in it win.
//
// A UTF-8 byte-order mark at the start (as Windows editors write one) is read past
// and kept when the file is rewritten.
//
// What is never written: a file that is not text (it holds a NUL byte), one larger
// than 16 MiB, anything that is not a regular file, a file reached through a
// symbolic link that belongs to another user, and, while the program runs with
// root rights, a file reached through any symbolic link (a link planted where the
// settings file goes, even one root unpacked from an archive, must not make a
// write land elsewhere). Such files read as if missing: the defaults stand, and
// the link is left as it is.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ProfileString.h"

namespace {

// A settings file holds a few short lines; a larger one is not taken into memory.
// It reads like an empty file and is never rewritten.
constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// One pair of matching quotes around a value is not part of it, as on Windows.
std::string_view Unquoted(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

enum class LineKind { kOther, kSection, kKey };

struct Line {
  std::size_t begin = 0;       // offset of the line's first byte
  std::size_t contentEnd = 0;  // offset of its line end ("\r\n", "\n" or none)
  std::size_t end = 0;         // offset just past its line end
  LineKind kind = LineKind::kOther;
  std::string_view name;   // section name or key, trimmed
  std::string_view value;  // key's value, trimmed
};

Line ParseLine(std::string_view text, std::size_t begin) {
  Line line;
  line.begin = begin;
  const std::size_t newline = text.find('\n', begin);
  line.end = newline == std::string_view::npos ? text.size() : newline + 1;
  line.contentEnd = newline == std::string_view::npos ? text.size() : newline;
  if (newline != std::string_view::npos && line.contentEnd > begin && text[newline - 1] == '\r') {
    --line.contentEnd;
  }
  const std::string_view content = Trim(text.substr(begin, line.contentEnd - begin));
  if (content.empty() || content.front() == ';') return line;
  if (content.front() == '[') {
    const std::size_t close = content.find(']');
    if (close != std::string_view::npos) {
      line.kind = LineKind::kSection;
      line.name = Trim(content.substr(1, close - 1));
    }
    return line;
  }
  const std::size_t equals = content.find('=');
  if (equals != std::string_view::npos) {
    line.kind = LineKind::kKey;
    line.name = Trim(content.substr(0, equals));
    line.value = Trim(content.substr(equals + 1));
  }
  return line;
}

// Where a key sits in a file, or where it would go.
struct Lookup {
  bool sectionFound = false;
  bool keyFound = false;
  Line key;                    // the key's line, when found
  std::size_t sectionEnd = 0;  // just past the section's last non-empty line
  bool sectionEndHasLineEnd = true;
};

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Where the file's lines begin: past a byte-order mark, when there is one.
std::size_t BodyStart(std::string_view text) {
  return text.starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
}

Lookup Find(std::string_view text, std::string_view askedSection, std::string_view askedKey) {
  const std::string_view section = Trim(askedSection);
  const std::string_view key = Trim(askedKey);
  Lookup result;
  bool inSection = false;
  for (std::size_t at = BodyStart(text); at < text.size();) {
    const Line line = ParseLine(text, at);
    at = line.end;
    if (line.kind == LineKind::kSection) {
      if (inSection) break;  // the first section of that name is the one
      if (SameName(line.name, section)) {
        inSection = true;
        result.sectionFound = true;
        result.sectionEnd = line.end;
        result.sectionEndHasLineEnd = line.end != line.contentEnd;
      }
      continue;
    }
    if (!inSection) continue;
    if (line.kind == LineKind::kKey && SameName(line.name, key)) {
      result.keyFound = true;
      result.key = line;
      return result;
    }
    if (!Trim(text.substr(line.begin, line.contentEnd - line.begin)).empty()) {
      result.sectionEnd = line.end;
      result.sectionEndHasLineEnd = line.end != line.contentEnd;
    }
  }
  return result;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close (a full disk on some file systems) is seen.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

enum class LoadResult { kLoaded, kMissing, kFailed };

// Reads the whole file; a missing file loads as empty.
LoadResult LoadFile(const char* path, std::string& text, struct stat& info) {
  text.clear();
  // Non-blocking, so that a FIFO put where the file should be cannot hang the open.
  FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return errno == ENOENT ? LoadResult::kMissing : LoadResult::kFailed;
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return LoadResult::kFailed;
  if (static_cast<std::uint64_t>(info.st_size) > kMaxFileSize) return LoadResult::kFailed;
  text.resize(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  // The file may change size under us; read what is there, up to the limit. A
  // file of exactly the limit is taken: only a byte past it makes it too large.
  for (;;) {
    if (filled == text.size()) {
      if (text.size() > kMaxFileSize) return LoadResult::kFailed;
      text.resize(std::min(kMaxFileSize + 1, text.size() + 4096));
    }
    const ssize_t got = ::read(file.get(), text.data() + filled, text.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return LoadResult::kFailed;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  // Not text: whatever it is, it is not ours to rewrite.
  if (text.find('\0') != std::string::npos) return LoadResult::kFailed;
  return LoadResult::kLoaded;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

// Said once a run for each reason: the window's position is then not kept, and
// nothing else shows why.
void TellLinkNotFollowed(const char* path, const char* why, std::atomic<bool>& told) {
  if (told.exchange(true)) return;
  std::fprintf(stderr,
               "%s is a symbolic link %s: not followed, the settings are neither read from it nor "
               "saved\n",
               path, why);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// The file that the settings path stands for: the path itself, or the file that
// symbolic links belonging to this user lead to (a settings file kept elsewhere on
// purpose). Nothing for a link of anyone else's, a link that leads nowhere, or a
// chain that does not end.
std::optional<std::string> SettingsFile(const char* path) {
  constexpr int kMaxLinks = 40;
  std::string current = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      if (links == 0) return current;
      std::unique_ptr<char, decltype(&std::free)> real(::realpath(current.c_str(), nullptr),
                                                       &std::free);
      if (real == nullptr) return std::nullopt;
      return std::string(real.get());
    }
    if (info.st_uid != ::geteuid()) {
      static std::atomic<bool> toldForeign{false};
      TellLinkNotFollowed(path, "that belongs to another user", toldForeign);
      return std::nullopt;
    }
    // Root owns every link an archive unpacked by root leaves, and may write
    // anywhere: a link is never followed with root rights.
    if (::geteuid() == 0) {
      static std::atomic<bool> toldRoot{false};
      TellLinkNotFollowed(path, "and the program runs with root rights", toldRoot);
      return std::nullopt;
    }
    std::string destination(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1,
                            '\0');
    const ssize_t length = ::readlink(current.c_str(), destination.data(), destination.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= destination.size()) return std::nullopt;
    destination.resize(static_cast<std::size_t>(length));
    current = destination.front() == '/' ? destination : FolderOf(current) + destination;
  }
  return std::nullopt;
}

struct DirectoryClose {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// "<pid>.<n>": the part ReplaceFile puts between the file's name and ".tmp".
std::optional<pid_t> WriterOf(std::string_view middle) {
  const std::size_t dot = middle.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot + 1 == middle.size()) return std::nullopt;
  const auto digits = [](std::string_view t) {
    return !t.empty() && t.size() <= 10 &&
           std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!digits(middle.substr(0, dot)) || !digits(middle.substr(dot + 1))) return std::nullopt;
  const unsigned long long pid =
      std::strtoull(std::string(middle.substr(0, dot)).c_str(), nullptr, 10);
  if (pid == 0 || pid > 0x7FFFFFFF) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// A write that was cut short (kill -9, a power cut) leaves its temporary file
// behind, as large as the settings file. The next write removes them: names this
// implementation makes for this file, regular files of this user, whose writing
// process is gone (a running one may be about to rename its file into place).
void RemoveStaleTemporaries(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string name =
      path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  const std::unique_ptr<DIR, DirectoryClose> dir(::opendir(folder.c_str()));
  if (dir == nullptr) return;
  const std::string prefix = name + ".";
  constexpr std::string_view kSuffix = ".tmp";
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view entryName = entry->d_name;
    if (entryName.size() <= prefix.size() + kSuffix.size() || !entryName.starts_with(prefix) ||
        !entryName.ends_with(kSuffix)) {
      continue;
    }
    const std::optional<pid_t> writer = WriterOf(
        entryName.substr(prefix.size(), entryName.size() - prefix.size() - kSuffix.size()));
    if (!writer || *writer == ::getpid()) continue;
    if (::kill(*writer, 0) == 0 || errno != ESRCH) continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
      continue;
    }
    ::unlinkat(::dirfd(dir.get()), entry->d_name, 0);
  }
}

// Writes text to a new file beside path and renames it over path, so that a reader
// or a crash sees the old file or the new one, never a part of either.
bool ReplaceFile(const std::string& path, std::string_view text, const struct stat* old) {
  static std::atomic<unsigned> counter{0};
  RemoveStaleTemporaries(path);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = path + "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  FileDescriptor file(fd);
  if (file.get() < 0) return false;
  bool ok = old == nullptr || ::fchmod(file.get(), old->st_mode & 07777) == 0;
  ok = ok && WriteAll(file.get(), text) && ::fsync(file.get()) == 0;
  ok = file.Close() && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable; the new file is in place either way.
  FileDescriptor dir(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return true;
}

// A name or value that would change the file's structure when written.
bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != text.npos;
}

bool IsWritable(std::string_view section, std::string_view key, std::string_view value) {
  const std::string_view trimmedKey = Trim(key);
  return !HasLineBreak(section) && !HasLineBreak(key) && !HasLineBreak(value) &&
         section.find(']') == section.npos && key.find('=') == key.npos &&
         (trimmedKey.empty() || (trimmedKey.front() != '[' && trimmedKey.front() != ';'));
}

std::string_view LineEndOf(std::string_view text) {
  const std::size_t newline = text.find('\n');
  if (newline != text.npos && newline > 0 && text[newline - 1] == '\r') return "\r\n";
  return "\n";
}

// Sets key = value in text.
void SetEntry(std::string& text, std::string_view section, std::string_view key,
              std::string_view value) {
  const std::string_view lineEnd = LineEndOf(text);
  const Lookup found = Find(text, section, key);
  std::string updated;
  if (found.keyFound) {
    if (found.key.value == value) return;  // already so
    updated.reserve(text.size() + value.size());
    updated.append(text, 0, found.key.begin);
    updated.append(found.key.name).append("=").append(value);
    updated.append(text, found.key.contentEnd);
  } else {
    std::string entry(Trim(key));
    entry.append("=").append(value).append(lineEnd);
    const std::size_t at = found.sectionFound ? found.sectionEnd : text.size();
    const bool needsLineEnd = found.sectionFound
                                  ? !found.sectionEndHasLineEnd
                                  : (text.size() > BodyStart(text) && text.back() != '\n');
    updated.append(text, 0, at);
    if (needsLineEnd) updated.append(lineEnd);
    if (!found.sectionFound) {
      updated.append("[").append(Trim(section)).append("]").append(lineEnd);
    }
    updated.append(entry);
    updated.append(text, at);
  }
  text = std::move(updated);
}

// Writes every key = value of entries into the file at path in one replacement;
// false when the file cannot be read or replaced, which leaves it as it was.
bool UpdateFile(const char* section, const ProfileEntry* entries, std::size_t count,
                const char* path) {
  // A settings file linked from elsewhere is updated where it lives; the link stays.
  const std::optional<std::string> target = SettingsFile(path);
  if (!target) return false;
  std::string text;
  struct stat info {};
  const LoadResult loaded = LoadFile(target->c_str(), text, info);
  if (loaded == LoadResult::kFailed) return false;

  const std::string before = text;
  for (std::size_t i = 0; i < count; ++i) SetEntry(text, section, entries[i].key, entries[i].value);
  if (loaded == LoadResult::kLoaded && text == before) return true;  // leave the file alone
  return ReplaceFile(*target, text, loaded == LoadResult::kLoaded ? &info : nullptr);
}

bool IsWritableEntry(const char* section, const ProfileEntry& entry) {
  return entry.key != nullptr && entry.value != nullptr &&
         IsWritable(section, entry.key, entry.value);
}

}  // namespace

std::uint32_t ReadProfileText(const char* section, const char* key, const char* def, char* buffer,
                              std::uint32_t size, const char* path) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  std::string_view value = def != nullptr ? def : "";
  std::string text;
  struct stat info {};
  try {
    const std::optional<std::string> file =
        section != nullptr && key != nullptr && path != nullptr ? SettingsFile(path) : std::nullopt;
    if (file && LoadFile(file->c_str(), text, info) == LoadResult::kLoaded) {
      const Lookup found = Find(text, section, key);
      if (found.keyFound) value = Unquoted(found.key.value);
    }
  } catch (const std::exception&) {
    // Out of memory: reads like a file that could not be read.
    value = def != nullptr ? def : "";
  }
  const std::size_t copied = std::min<std::size_t>(value.size(), size - 1);
  std::memcpy(buffer, value.data(), copied);
  buffer[copied] = '\0';
  return static_cast<std::uint32_t>(copied);
}

std::int32_t WriteProfileText(const char* section, const char* key, const char* value,
                              const char* path) {
  const ProfileEntry entry{key, value};
  return WriteProfileTexts(section, &entry, 1, path);
}

std::int32_t WriteProfileTexts(const char* section, const ProfileEntry* entries, std::size_t count,
                               const char* path) {
  if (section == nullptr || entries == nullptr || count == 0 || path == nullptr ||
      path[0] == '\0' || !std::all_of(entries, entries + count, [&](const ProfileEntry& e) {
        return IsWritableEntry(section, e);
      })) {
    return 0;
  }
  try {
    return UpdateFile(section, entries, count, path) ? 1 : 0;
  } catch (const std::exception&) {
    return 0;  // out of memory; the file was not touched
  }
}
