#pragma once

#include <memory>
#include <string>

#include "jobs/JobRequest.h"
#include "jobs/JobResult.h"
#include "jobs/JobSteps.h"
#include "platform/AppendFile.h"

struct JobEntry;

// What is known of a run as it starts: its row of the job table and its
// request, the chosen image already loaded and checked (request.chosen).
struct RunStart {
  const JobEntry& job;
  const JobRequest& request;
};

// The record of one run (the run log of --log): begun by its recorder as the
// run starts, fed the job's log and steps as they come, ended once. The runner
// (jobs/JobRunner.h) drives it; a front end only chooses the recorder.
class RunRecord {
 public:
  virtual ~RunRecord() = default;
  // A piece of the job's log text, on the job's thread.
  virtual void Log(const std::string& piece) = 0;
  virtual void Step(const StepEvent& event) { (void)event; }
  // The run's end; not ok when the record could not be written whole.
  virtual AppendResult End(const JobResult& result, int exitStatus) = 0;
};

class RunRecorder {
 public:
  virtual ~RunRecorder() = default;
  struct Begun {
    std::unique_ptr<RunRecord> record;  // null when the start could not be written
    AppendResult written;
  };
  virtual Begun Start(const RunStart& start) = 0;
};
