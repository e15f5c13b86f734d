/*
 * Joins pieces of log text into lines ending in CR LF, each with the time its first piece came. An
 * unfinished line stays open between calls to Add, and TakeOpen closes it and splits a step line
 * into name and outcome.
 */
#include "runlog/LogLines.h"

#include <string_view>

#include "jobs/LogTexts.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kStepMark = "...";

// The mark alone is not a name; at least one character must precede it.
bool IsStepName(std::string_view piece) {
  return piece.size() > kStepMark.size() && piece.ends_with(kStepMark);
}

}  // namespace

bool LogLine::Succeeded() const {
  // The collected outcome has lost its line end, so it is put back for the comparison.
  return !step.empty() && outcome + std::string(kLineEnd) == kLogDone;
}

std::vector<LogLine> LogLineCollector::Add(const std::string& piece, std::uint64_t nowMs) {
  std::vector<LogLine> ended;
  std::string_view rest(piece);
  while (!rest.empty()) {
    if (!lineOpen_) {
      lineOpen_ = true;
      openedAtMs_ = nowMs;
      firstPiece_ = std::string(rest.substr(0, rest.find(kLineEnd)));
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

std::string LogLineCollector::OpenStep() const {
  return lineOpen_ && IsStepName(firstPiece_) ? firstPiece_ : std::string();
}

std::optional<LogLine> LogLineCollector::TakeOpen() {
  if (!lineOpen_) return std::nullopt;
  LogLine line;
  line.text = std::move(open_);
  line.atMs = openedAtMs_;
  if (IsStepName(firstPiece_) && line.text.starts_with(firstPiece_)) {
    line.step = firstPiece_;
    // Dots after the name are dropped, but the last character stays: "Erase..." followed by
    // "...done" gives "done", and by "..." gives ".".
    std::string_view outcome = std::string_view(line.text).substr(firstPiece_.size());
    while (outcome.size() > 1 && outcome.front() == '.') outcome.remove_prefix(1);
    line.outcome = std::string(outcome);
  }
  open_.clear();
  firstPiece_.clear();
  lineOpen_ = false;
  return line;
}
