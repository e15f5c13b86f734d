#pragma once

// The file system calls that make a file's replacement durable and atomic
// (fsync, rename), noted while a trace lives, so that a test can check their
// order and number without a tracer process. POSIX only: the calls of this
// program's own code are routed through the test program's definitions.

#include <string>
#include <vector>

class FileCallTrace {
 public:
  FileCallTrace();
  ~FileCallTrace();
  FileCallTrace(const FileCallTrace&) = delete;
  FileCallTrace& operator=(const FileCallTrace&) = delete;

  // "fsync PATH" (the file the descriptor is open on) and "rename FROM TO", in order.
  std::vector<std::string> Calls() const;
};
