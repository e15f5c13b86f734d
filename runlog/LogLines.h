#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The log as lines. A job appends pieces ("Trying to establish connection...",
// then "Done.\r\n"); the collector puts them together into lines, each with the
// time its first piece arrived. A line whose first piece ends in "..." is a
// step: its name is that piece, its outcome the rest of the line without the
// dots that polls add ("Waiting erase completion.....Done." gives "Done.").
struct LogLine {
  std::string text;  // without the line end
  std::uint64_t atMs = 0;
  std::string step;        // the step's name; empty when the line is no step
  std::string outcome;     // a step's outcome ("Done.", "Error!", "User abort."); may be empty
  bool Succeeded() const;  // a step that ended with "Done."
};

class LogLineCollector {
 public:
  // Adds a piece that arrived at nowMs; returns the lines it ended.
  std::vector<LogLine> Add(const std::string& piece, std::uint64_t nowMs);
  // The name of the step now running (the open line's first piece, when it
  // ends in "..."); empty when none.
  std::string OpenStep() const;
  // The open line, ended here (a run that ended in the middle of a line).
  std::optional<LogLine> TakeOpen();

 private:
  std::string open_;
  std::string firstPiece_;
  std::uint64_t openedAtMs_ = 0;
  bool lineOpen_ = false;
};
