#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The log as lines. A job appends pieces ("Trying to establish connection...",
// then "Done.\r\n"); the collector puts them together into lines, each with the
// time its first piece arrived. Which lines are steps the jobs say themselves
// (jobs/JobSteps.h): nothing here reads it back from the text.
struct LogLine {
  std::string text;  // without the line end
  std::uint64_t atMs = 0;
};

class LogLineCollector {
 public:
  // Adds a piece that arrived at nowMs; returns the lines it ended.
  std::vector<LogLine> Add(const std::string& piece, std::uint64_t nowMs);
  // The open line, ended here (a run that ended in the middle of a line).
  std::optional<LogLine> TakeOpen();

 private:
  std::string open_;
  std::uint64_t openedAtMs_ = 0;
  bool lineOpen_ = false;
};
