#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Why a whole-file read was refused, for a caller that explains it in its own
// words (as a raw image's load is explained).
enum class FileBytesProblem {
  kNone,
  kMissing,     // no file of that name (or a link to none)
  kFolder,      // the name is a folder
  kNotAFile,    // a device, FIFO or socket
  kTooLarge,    // above the caller's limit
  kUnreadable,  // it could not be opened or read
  kReadShort,   // the read did not deliver exactly the file's size
};

struct FileBytesReport {
  FileBytesProblem problem = FileBytesProblem::kNone;
  std::uint64_t size = 0;  // the file's size, once it was taken
};

// Reads a whole regular file of at most maxBytes; false with error set to one
// short phrase otherwise (missing, not a plain file, too large, unreadable), and
// report, when given, saying which.
bool ReadFileBytes(const std::string& path, std::uint64_t maxBytes, std::vector<std::uint8_t>& out,
                   std::string& error, FileBytesReport* report = nullptr);
