#include "cli/ConsoleWindow.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace {

constexpr int kBarCells = 30;
// Fewer cells than this and the bar gives way to the bare numbers.
constexpr int kMinBarCells = 5;
constexpr int kDefaultColumns = 80;
// Kept free behind the bar: a terminal echoes Ctrl-C there as "^C", and
// clearing the bar blanks it together with the bar.
constexpr std::size_t kEchoRoom = 2;

int Scaled(int pos, int max, int scale) {
  if (max <= 0) return 0;
  const long long p = pos < 0 ? 0 : (pos > max ? max : pos);
  return static_cast<int>(p * scale / max);
}

}  // namespace

ConsoleWindow::ConsoleWindow(Streams streams) : streams_(streams) {}

bool ConsoleWindow::WholeLinesOnly() const {
  // --quiet is what scripts and production lines run, often several processes
  // into one file: a line goes out once it is complete, never as its pieces.
  return streams_.quiet || (streams_.sharedDestination && !streams_.progressIsTerminal);
}

void ConsoleWindow::AppendLog(const std::string& text) {
  ClearBar();
  std::string out;
  out.reserve(text.size());
  std::string_view rest(text);
  for (std::size_t at = rest.find("\r\n"); at != std::string_view::npos; at = rest.find("\r\n")) {
    // A phase's step ends with this line: its last count goes before it.
    if (phaseOpen_) {
      std::fwrite(out.data(), 1, out.size(), streams_.log);
      std::fflush(streams_.log);
      out.clear();
      const std::string ending = openLine_ + std::string(rest.substr(0, at));
      EndPlainPhase(std::string_view(ending).ends_with("Done."));
    }
    out.append(heldLine_);
    heldLine_.clear();
    out.append(rest.substr(0, at));
    out.push_back('\n');
    rest.remove_prefix(at + 2);
    openLine_.clear();
  }
  openLine_.append(rest);
  if (WholeLinesOnly()) {
    // Sharing one file, a progress line would land inside the open log line.
    heldLine_.append(rest);
  } else {
    out.append(rest);
  }
  if (!out.empty()) lineOpen_ = out.back() != '\n';
  std::fwrite(out.data(), 1, out.size(), streams_.log);
  std::fflush(streams_.log);
}

void ConsoleWindow::Finish() {
  if (heldLine_.empty()) return;
  std::fwrite(heldLine_.data(), 1, heldLine_.size(), streams_.log);
  std::fflush(streams_.log);
  lineOpen_ = true;
  heldLine_.clear();
}

void ConsoleWindow::EndPlainPhase(bool done) {
  phaseOpen_ = false;
  if (streams_.quiet || streams_.progressIsTerminal) return;
  // Every block written; an erase that ended early shows the polls it took.
  if (done && PhaseOf(openStep_) == ProgressPhase::kWrite) pos_ = max_;
  if (pos_ != lastWrittenPos_) WritePlainLine();
}

void ConsoleWindow::Step(const StepEvent& event) {
  if (event.phase == StepEvent::Phase::kBegun) openStep_ = event.step;
}

void ConsoleWindow::SetProgressRange(int max) {
  max_ = max;
  pos_ = 0;
  lastShown_ = -1;
  lastWrittenPos_ = -1;
  phaseOpen_ = !openLine_.empty();
  if (streams_.nowMs) meter_.Start(PhaseOf(openStep_), max, streams_.nowMs());
  SetProgressPosition(0);
}

void ConsoleWindow::SetProgressPosition(int pos) {
  pos_ = pos;
  if (streams_.quiet) return;
  if (streams_.progressIsTerminal) {
    const int percent = Scaled(pos_, max_, 100);
    if (percent == lastShown_ && barShown_) return;
    lastShown_ = percent;
    DrawBar();
  } else {
    const int tenth = Scaled(pos_, max_, 10);
    if (tenth == lastShown_) return;
    lastShown_ = tenth;
    WritePlainLine();
  }
}

void ConsoleWindow::SetButtonEnabled(JobButton, bool enabled) {
  if (enabled) ClearBar();
}

// " 410 KiB/s 0:05 left" (the rate in the write phase only), or empty while
// nothing can be told yet or no clock was given.
std::string ConsoleWindow::TimingText() const {
  if (!streams_.nowMs) return {};
  const ProgressReading r = meter_.Read(pos_, streams_.nowMs());
  std::string text;
  if (r.bytesPerSecond && r.done > 0) text += ' ' + RateText(*r.bytesPerSecond);
  if (r.secondsLeft) text += ' ' + ClockText(*r.secondsLeft) + " left";
  return text;
}

// The bar in at most room characters: " [###...] 50% 2/4 410 KiB/s 0:05 left"
// with as many of the 30 cells as fit; the timing goes first when room runs
// short, then the cells, then the numbers.
std::string ConsoleWindow::BarText(std::size_t room) const {
  const std::string counts = std::to_string(Scaled(pos_, max_, 100)) + "% " + std::to_string(pos_) +
                             '/' + std::to_string(max_);
  const std::string timing = TimingText();
  for (const std::string& numbers : {counts + timing, counts}) {
    const std::size_t frame = numbers.size() + 4;  // " [", "] "
    if (room >= frame + kMinBarCells) {
      const int cells = static_cast<int>(std::min<std::size_t>(kBarCells, room - frame));
      const int filled = Scaled(pos_, max_, cells);
      return " [" + std::string(static_cast<std::size_t>(filled), '#') +
             std::string(static_cast<std::size_t>(cells - filled), '.') + "] " + numbers;
    }
  }
  if (room > counts.size()) return ' ' + counts;
  return {};
}

void ConsoleWindow::DrawBar() {
  const std::string prefix = streams_.logIsTerminal ? openLine_ : std::string();
  int columns = streams_.progressColumns ? streams_.progressColumns() : 0;
  if (columns <= 0) columns = kDefaultColumns;
  // Writing the last column makes some terminals wrap at once, and a "\r"
  // would then return to the wrong row.
  const std::size_t usable = static_cast<std::size_t>(columns - 1);
  const std::size_t used = prefix.size() + kEchoRoom;
  const std::size_t room = usable > used ? usable - used : 0;
  const std::string bar = BarText(room);
  if (bar.empty()) {
    // Too narrow (or the open line too long) for a bar on the same line.
    ClearBar();
    return;
  }
  // Shorter than the last drawing: blank out what would be left of it.
  std::string line = bar;
  const std::size_t blankTo = std::min(barWidth_, room);
  if (line.size() < blankTo) line.append(blankTo - line.size(), ' ');
  barWidth_ = line.size();
  std::fprintf(streams_.progress, "\r%s%s", prefix.c_str(), line.c_str());
  std::fflush(streams_.progress);
  barShown_ = true;
}

void ConsoleWindow::ClearBar() {
  if (!barShown_) return;
  const std::string prefix = streams_.logIsTerminal ? openLine_ : std::string();
  const std::string blank(barWidth_ + kEchoRoom, ' ');
  std::fprintf(streams_.progress, "\r%s%s\r%s", prefix.c_str(), blank.c_str(), prefix.c_str());
  std::fflush(streams_.progress);
  barShown_ = false;
  barWidth_ = 0;
}

void ConsoleWindow::WritePlainLine() {
  const char* lead = streams_.sharedDestination && lineOpen_ ? "\n" : "";
  std::fprintf(streams_.progress, "%sprogress %d/%d\n", lead, pos_, max_);
  lastWrittenPos_ = pos_;
  lineOpen_ = false;
  std::fflush(streams_.progress);
}
