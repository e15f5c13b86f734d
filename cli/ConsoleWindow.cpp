#include "cli/ConsoleWindow.h"

#include <string_view>
#include <utility>

namespace {

constexpr int kBarCells = 30;

int Scaled(int pos, int max, int scale) {
  if (max <= 0) return 0;
  const long long p = pos < 0 ? 0 : (pos > max ? max : pos);
  return static_cast<int>(p * scale / max);
}

}  // namespace

ConsoleWindow::ConsoleWindow(Streams streams, std::string selectedFile)
    : streams_(streams), selected_(std::move(selectedFile)) {}

void ConsoleWindow::AppendLog(const std::string& text) {
  if (taken_.load()) logging_.store(true);
  ClearBar();
  std::string out;
  out.reserve(text.size());
  std::string_view rest(text);
  for (std::size_t at = rest.find("\r\n"); at != std::string_view::npos; at = rest.find("\r\n")) {
    out.append(rest.substr(0, at));
    out.push_back('\n');
    rest.remove_prefix(at + 2);
    openLine_.clear();
  }
  out.append(rest);
  openLine_.append(rest);
  if (!out.empty()) lineOpen_ = out.back() != '\n';
  std::fwrite(out.data(), 1, out.size(), streams_.log);
  std::fflush(streams_.log);
}

void ConsoleWindow::SetProgressRange(int max) {
  max_ = max;
  pos_ = 0;
  lastShown_ = -1;
  SetProgressPosition(0);
}

void ConsoleWindow::SetProgressPosition(int pos) {
  pos_ = pos;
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
  if (!enabled) {
    taken_.store(true);
  } else if (taken_.load()) {
    ClearBar();
    ended_.store(true);
  }
}

std::string ConsoleWindow::SelectedFileName() {
  return selected_;
}

void ConsoleWindow::DrawBar() {
  const int cells = Scaled(pos_, max_, kBarCells);
  std::string bar = " [";
  bar.append(static_cast<std::size_t>(cells), '#');
  bar.append(static_cast<std::size_t>(kBarCells - cells), '.');
  bar += "] " + std::to_string(Scaled(pos_, max_, 100)) + "% " + std::to_string(pos_) + '/' +
         std::to_string(max_);
  // Shorter than the last drawing: blank out what would be left of it.
  std::string line = bar;
  if (line.size() < barWidth_) line.append(barWidth_ - line.size(), ' ');
  barWidth_ = bar.size();
  const std::string& prefix = streams_.logIsTerminal ? openLine_ : std::string();
  std::fprintf(streams_.progress, "\r%s%s", prefix.c_str(), line.c_str());
  std::fflush(streams_.progress);
  barShown_ = true;
}

void ConsoleWindow::ClearBar() {
  if (!barShown_) return;
  const std::string prefix = streams_.logIsTerminal ? openLine_ : std::string();
  const std::string blank(barWidth_, ' ');
  std::fprintf(streams_.progress, "\r%s%s\r%s", prefix.c_str(), blank.c_str(), prefix.c_str());
  std::fflush(streams_.progress);
  barShown_ = false;
  barWidth_ = 0;
}

void ConsoleWindow::WritePlainLine() {
  const char* lead = streams_.sharedDestination && lineOpen_ ? "\n" : "";
  std::fprintf(streams_.progress, "%sprogress %d/%d\n", lead, pos_, max_);
  lineOpen_ = false;
  std::fflush(streams_.progress);
}
