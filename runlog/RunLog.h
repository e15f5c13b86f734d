#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bootloader/DeviceDetails.h"
#include "jobs/JobWindow.h"
#include "jobs/RunRecord.h"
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
  // The same with the outcome as its record names it (the station's "skipped"
  // for a unit it gave no job).
  AppendResult End(const char* outcome, int exitStatus);
  // Fields every later line of this record carries after the facts (the
  // station's slot, serial_unique, ...); set again before the end line to change them.
  void SetFields(nlohmann::ordered_json fields);

  const std::string& Path() const { return path_; }
  // After End: the end line as written (the journal's record is made from it).
  const nlohmann::ordered_json& EndRecord() const { return endRecord_; }

 private:
  nlohmann::ordered_json Common(const char* record) const;
  std::string TimeAt(std::uint64_t monotonicMs) const;

  std::string path_;
  RunFacts facts_;
  std::string runId_;
  nlohmann::ordered_json fields_ = nlohmann::ordered_json::object();
  std::uint64_t startMs_ = 0;         // the active clock's monotonic time at the start
  std::int64_t startCalendarMs_ = 0;  // the calendar time then
  std::mutex mutex_;
  LogLineCollector collector_;  // guarded by mutex_
  std::vector<LogLine> lines_;  // guarded by mutex_
  nlohmann::ordered_json endRecord_;
};

// The facts a run's record and its JSON start state, from what the runner
// knows as it starts: the job's command, the device asked for, the image
// as loaded.
RunFacts FactsOf(const RunStart& start, const std::string& program, const std::string& version,
                 const std::string& deviceSerial = {});

// Records every run in the log file at path (--log FILE): one RunLog a run.
class RunLogRecorder final : public RunRecorder {
 public:
  RunLogRecorder(std::string path, std::string program, std::string version);

  // The serial number of the device chosen before the run, for its facts.
  void SetDeviceSerial(std::string serial) { deviceSerial_ = std::move(serial); }
  const std::string& Path() const { return path_; }

  // Called with each run's log once its end is in it, before the run's end is
  // reported (the journal's hook: its record is made from log.EndRecord()),
  // with the unit's identity as the request carried it to the job, if it did.
  using EndHook =
      std::function<void(const RunLog& log, const std::optional<DeviceDetails>& unitBefore)>;
  void OnEnd(EndHook hook) { onEnd_ = std::move(hook); }

  Begun Start(const RunStart& start) override;

 private:
  EndHook onEnd_;
  std::string path_;
  std::string program_;
  std::string version_;
  std::string deviceSerial_;
};
