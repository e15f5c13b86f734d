#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "jobs/JobWindow.h"

// The window for a terminal. The log goes to one stream exactly as the window
// shows it, each "\r\n" written as "\n" (a text-mode stream turns that into the
// platform's line end); the progress goes to another stream, as a bar redrawn
// in place when that stream is a terminal and as plain lines otherwise. Jobs
// call it on the worker thread; the front end reads the job state from others.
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
  };

  ConsoleWindow(Streams streams, std::string selectedFile);

  void AppendLog(const std::string& text) override;
  void SetProgressRange(int max) override;
  void SetProgressPosition(int pos) override;
  void SetButtonEnabled(JobButton button, bool enabled) override;
  std::string SelectedFileName() override;

  // The worker has taken the command (it disabled the job's button).
  bool JobTaken() const { return taken_.load(); }
  // The job has logged its first text, so it has cleared AbortRequested.
  bool JobLogging() const { return logging_.load(); }
  // The worker enabled the button again: the job is over.
  bool JobEnded() const { return ended_.load(); }

 private:
  void DrawBar();
  void ClearBar();
  void WritePlainLine();

  Streams streams_;
  std::string selected_;
  std::string openLine_;  // log text since the last line end
  int max_ = 0;
  int pos_ = 0;
  int lastShown_ = -1;  // percent (bar) or tenth (plain lines) last written
  bool barShown_ = false;
  bool lineOpen_ = false;     // the shared destination's last character was not a line end
  std::size_t barWidth_ = 0;  // characters the bar occupies after the open line
  std::atomic<bool> taken_{false};
  std::atomic<bool> logging_{false};
  std::atomic<bool> ended_{false};
};
