#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "cli/ProgressMeter.h"
#include "jobs/JobWindow.h"

// The window for a terminal. The log goes to one stream exactly as the window
// shows it, each "\r\n" written as "\n" (a text-mode stream turns that into the
// platform's line end); the progress goes to another stream, as a bar redrawn
// in place when that stream is a terminal and as plain lines otherwise. The job
// calls it from its thread, one call at a time.
class ConsoleWindow final : public JobWindow {
 public:
  struct Streams {
    std::FILE* log = stdout;
    std::FILE* progress = stderr;
    bool progressIsTerminal = false;
    // The bar then repeats the open log line so that the two share one line.
    bool logIsTerminal = false;
    // Log and plain progress lines land in one file or pipe: a progress line
    // then starts on a line of its own.
    bool sharedDestination = false;
    // The terminal's width in columns, asked before each drawing of the bar;
    // none, or 0, stands for 80. The bar never reaches the last column: a
    // line that wraps cannot be redrawn in place.
    std::function<int()> progressColumns;
    // No progress at all (--quiet), and the log in whole lines only.
    bool quiet = false;
    // Milliseconds of a monotonic clock; when given, the bar also shows the
    // transfer rate and the time left.
    std::function<std::uint64_t()> nowMs;
  };

  explicit ConsoleWindow(Streams streams);

  void AppendLog(const std::string& text) override;
  void SetProgressRange(int max) override;
  void SetProgressPosition(int pos) override;
  void SetButtonEnabled(JobButton button, bool enabled) override;
  void Step(const StepEvent& event) override;

 private:
  void DrawBar();
  std::string BarText(std::size_t room) const;
  std::string TimingText() const;
  void ClearBar();
  void WritePlainLine();
  // Plain progress: at the end of a phase's step line, its last count (every
  // block when the write ended with "Done.").
  void EndPlainPhase(bool done);
  // Log and progress share one file that is no terminal, or --quiet: whole
  // lines only.
  bool WholeLinesOnly() const;

 public:
  // After the job: the log's last line, when it was held back unfinished.
  void Finish();

 private:
  Streams streams_;
  std::string openLine_;  // log text since the last line end
  // The step begun last: its line is open, or the last one that ended.
  JobStep openStep_ = JobStep::kNone;
  int max_ = 0;
  int pos_ = 0;
  int lastShown_ = -1;  // percent (bar) or tenth (plain lines) last written
  bool barShown_ = false;
  bool lineOpen_ = false;     // the shared destination's last character was not a line end
  std::string heldLine_;      // WholeLinesOnly: the open log line, not yet written
  bool phaseOpen_ = false;    // plain progress: a range is set and its step line is open
  int lastWrittenPos_ = -1;   // plain progress: the position of the last line written
  std::size_t barWidth_ = 0;  // characters drawn after the open line since the bar appeared
  ProgressMeter meter_;
};
