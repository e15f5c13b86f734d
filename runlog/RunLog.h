#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "jobs/ForwardingWindow.h"
#include "jobs/JobWindow.h"
#include "jobs/Worker.h"
#include "platform/AppendFile.h"
#include "runlog/LogLines.h"
#include "runlog/RunFacts.h"

// The record of one run in a log file shared by runs and processes: a start
// line as the run begins and an end line as it ends (each log line with its
// time, the outcome, the exit status), each a JSON object on one line appended
// with one write (platform/AppendFile.h), so a run that is killed still leaves
// its start, and processes sharing the file never tear each other's lines.
// With an empty path nothing is written: the run is only collected, for the
// journal's record (EndRecord).
class RunLog {
 public:
  explicit RunLog(std::string path);

  AppendResult Start(const RunFacts& facts);
  // A piece of the job's log text. Any thread.
  void AddLog(const std::string& piece);
  AppendResult End(JobOutcome outcome, int exitStatus);

  const std::string& Path() const { return path_; }
  // After End: the end line as written (the journal's record is made from it).
  const nlohmann::ordered_json& EndRecord() const { return endRecord_; }

 private:
  nlohmann::ordered_json Common(const char* record) const;
  std::string TimeAt(std::uint64_t monotonicMs) const;

  std::string path_;
  RunFacts facts_;
  std::string runId_;
  std::uint64_t startMs_ = 0;         // the active clock's monotonic time at the start
  std::int64_t startCalendarMs_ = 0;  // the calendar time then
  std::mutex mutex_;
  LogLineCollector collector_;  // guarded by mutex_
  std::vector<LogLine> lines_;  // guarded by mutex_
  nlohmann::ordered_json endRecord_;
};

// A window that passes every call on and copies the log text into a run log.
class RunLogWindow final : public ForwardingWindow {
 public:
  RunLogWindow(JobWindow& inner, RunLog& log) : ForwardingWindow(inner), log_(log) {}

  void AppendLog(const std::string& text) override;

 private:
  RunLog& log_;
};

// Called with each run's log once its end is in it, before the job's end is
// reported (the journal's hook: the record made from log.EndRecord()).
using RunEndHook = std::function<void(const RunLog& log)>;

// The window's jobs, each recording its run in the log file at path (the
// window's --log FILE; empty: collected for onEnd only). A record that cannot
// be written is reported on the debugger output; the job runs all the same.
WorkerJobs WithRunLog(WorkerJobs jobs, const std::string& path, const std::string& program,
                      const std::string& version, RunEndHook onEnd = nullptr);

// A window's jobs: the device jobs, recorded in the log file at logPath when
// one is given (empty: not recorded), each finished run handed to onEnd.
WorkerJobs WindowJobs(const std::string& logPath, const std::string& program,
                      const std::string& version, RunEndHook onEnd = nullptr);
