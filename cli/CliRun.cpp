#include "cli/CliRun.h"

#include "cli/ConsoleHost.h"
#include "jobs/CommandMailbox.h"
#include "jobs/Worker.h"
#include "platform/Clock.h"

namespace {

// How often the front end looks at the mailbox, the job and Ctrl-C.
constexpr std::uint32_t kPollMs = 20;

void Pause() {
  ActiveClock().SleepMs(kPollMs);
}

}  // namespace

JobOutcome RunJobOnWorker(std::uint8_t command, ConsoleWindow& window, JobResult* result) {
  WorkerForm = &window;
  Worker worker;
  worker.SetPriorityNormal();
  worker.Resume();

  // The worker clears the mailbox as it starts, which can swallow a command
  // posted just before; post again until the worker has taken it.
  while (!window.JobTaken() && !worker.HasEnded()) {
    if (PeekCommand() == cmdIdle) PostCommand(command);
    Pause();
  }

  bool abortSent = false;
  while (!worker.HasEnded() && !(window.JobEnded() && PeekCommand() == cmdIdle)) {
    // A press before the job has cleared the flag at its start waits until it has.
    if (!abortSent && window.JobLogging() && TakeInterrupt()) {
      AbortRequested.store(1);
      abortSent = true;
    }
    Pause();
  }
  const bool finished = window.JobEnded();

  PostCommand(cmdStop);
  while (PeekCommand() != cmdIdle && !worker.HasEnded()) Pause();
  worker.EndCooperatively();
  WorkerForm = nullptr;
  if (result != nullptr) *result = finished ? worker.LastResult() : JobResult{};
  return finished ? worker.LastOutcome() : JobOutcome::kNone;
}
