/*
 * Cuts a stream of text pieces into timed lines, keeping an unfinished line in open_ between calls
 * to Add.
 */
#include "runlog/LogLines.h"

#include <string_view>

namespace {

constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

std::vector<LogLine> LogLineCollector::Add(const std::string& piece, std::uint64_t nowMs) {
  std::vector<LogLine> ended;
  std::string_view rest(piece);
  while (!rest.empty()) {
    // Pieces "a" at 100 and "b\r\n" at 250 give one line "ab" at 100.
    if (!lineOpen_) {
      lineOpen_ = true;
      openedAtMs_ = nowMs;
    }
    const std::size_t end = rest.find(kLineEnd);
    if (end == std::string_view::npos) {
      open_.append(rest);
      break;
    }
    open_.append(rest.substr(0, end));
    rest.remove_prefix(end + kLineEnd.size());
    if (std::optional<LogLine> line = TakeOpen()) ended.push_back(std::move(*line));
  }
  return ended;
}

std::optional<LogLine> LogLineCollector::TakeOpen() {
  if (!lineOpen_) return std::nullopt;
  LogLine line;
  line.text = std::move(open_);
  line.atMs = openedAtMs_;
  // A moved-from string has no specified content, so it is emptied explicitly.
  open_.clear();
  lineOpen_ = false;
  return line;
}
