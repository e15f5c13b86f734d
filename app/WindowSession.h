#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/WindowOptions.h"
#include "app/common/ProductionController.h"
#include "devices/DeviceChoice.h"
#include "jobs/Worker.h"
#include "platform/Clock.h"
#include "records/RecordSender.h"
#include "runlog/RunLog.h"

// What every window program does around its window, whatever its toolkit: the
// device choice (the real device, the simulated one on --simulate, or a
// recording answering in place of either), the update policy, the jobs with
// their run log (--log), and what is told once the window has gone. Made
// before the window, so the device outlives the window's close-down and its
// worker.
class WindowSession {
 public:
  explicit WindowSession(const WindowOptions& options);
  WindowSession(const WindowSession&) = delete;
  WindowSession& operator=(const WindowSession&) = delete;

  // Why the window cannot open, without the program's name; empty when it can.
  // The program then ends with status 2.
  const std::string& Problem() const { return problem_; }

  // How the window's worker runs its jobs: each recorded in the run log when
  // --log names one, and each update in the journal; on a replay without --replay-timing the jobs'
  // own waits pass at once (the window's own keep their time); every request carries the window's
  // update policy.
  WorkerJobs Jobs();
  // Where the production page's station works: the chosen device's bus (on
  // the real platform each unit's job gets an instance of its own), its
  // records in the --log file. Not while a recording is made or replayed: a
  // recording holds one job's requests in order, not several at once.
  ProductionSetup Production() const;
  bool ReplayAtOnce() const;

  // After the message loop: what a person must know about the device or the
  // recording (each line without the program's name), and the exit status.
  struct End {
    std::vector<std::string> lines;
    int status = 0;
  };
  End Finish();

 private:
  const WindowOptions& options_;
  ChosenDevice device_;
  std::string problem_;
  std::shared_ptr<const UpdatePolicy> policy_;
  std::optional<RunLogRecorder> log_;
  ImmediateClock replayClock_;
  std::string journal_;  // every update's record; empty: none
  std::string records_;  // the line's database; empty: none
  // Shared with the journal's hooks, which hold it weakly: a record kept after
  // Finish waits in the journal for the next sync.
  std::shared_ptr<RecordSender> sender_;
};
