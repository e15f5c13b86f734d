#include "cli/CliRun.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cli/ConsoleHost.h"
#include "jobs/CommandMailbox.h"
#include "jobs/ForwardingWindow.h"
#include "platform/HostServices.h"

namespace {

// How often the waiting thread looks for Ctrl-C. The job's end wakes it at once.
constexpr std::chrono::milliseconds kInterruptPoll{20};

// Passes every call on and notes the job's first log text.
class FirstLogWatch final : public ForwardingWindow {
 public:
  explicit FirstLogWatch(JobWindow& inner) : ForwardingWindow(inner) {}

  void AppendLog(const std::string& text) override {
    logging_.store(true);
    ForwardingWindow::AppendLog(text);
  }

  bool Logging() const { return logging_.load(); }

 private:
  std::atomic<bool> logging_{false};
};

}  // namespace

JobResult RunJobOnOwnThread(const CliJob& job, JobWindow& window) {
  FirstLogWatch watch(window);
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;  // guarded by mutex
  JobResult outcome;

  std::thread thread([&] {
    JobResult result;
    try {
      result = job(watch);
    } catch (...) {
      WriteDebuggerOutput("Worker->Exception");
      // The job ended in the middle of whatever it did: that is a failure, and
      // its unfinished step is told as a failed one.
      result = JobResult(JobOutcome::kFailed);
    }
    std::lock_guard lock(mutex);
    outcome = result;
    done = true;
    ended.notify_all();
  });

  bool abortSent = false;
  {
    std::unique_lock lock(mutex);
    while (!ended.wait_for(lock, kInterruptPoll, [&] { return done; })) {
      if (!abortSent && watch.Logging() && TakeInterrupt()) {
        AbortRequested.store(1);
        abortSent = true;
      }
    }
  }
  thread.join();
  return outcome;
}
