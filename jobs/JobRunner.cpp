#include "jobs/JobRunner.h"

#include <memory>
#include <optional>
#include <utility>

#include "jobs/DeviceIdentity.h"
#include "jobs/ForwardingWindow.h"
#include "platform/Clock.h"
#include "platform/SleepInhibitor.h"
#include "transport/Discovery.h"

namespace {

// Passes every call on and copies the log and the steps into the record.
class RecordedWindow final : public ForwardingWindow {
 public:
  RecordedWindow(JobWindow& inner, RunRecord& record) : ForwardingWindow(inner), record_(record) {}

  void AppendLog(const std::string& text) override {
    record_.Log(text);
    ForwardingWindow::AppendLog(text);
  }
  void Step(const StepEvent& event) override {
    record_.Step(event);
    ForwardingWindow::Step(event);
  }

 private:
  RunRecord& record_;
};

int StatusOf(const RunContext& context, const JobResult& result) {
  return context.exitStatus ? context.exitStatus(result) : ExitStatusOf(result.outcome);
}

}  // namespace

RunEnd RunJob(const JobEntry& job, JobRequest request, RunContext& context) {
  RunEnd end;
  end.recordStart.ok = end.recordEnd.ok = true;
  std::optional<ScopedThreadClock> clock;
  if (context.setup.jobClock != nullptr) clock.emplace(*context.setup.jobClock);
  // Loaded once, here: what the record states of the file is what the job writes.
  if (job.processor) request = WithImageLoaded(std::move(request), *job.processor);
  if (request.devicePath && !context.bus.onlyPath) context.bus.onlyPath = request.devicePath;
  if (context.setup.readUnitBeforeUpdate && job.NeedsImage() && !request.identity) {
    // A unit that cannot be read now is left to the job, which says why.
    IdentityRead unit = ReadDeviceIdentity(context.bus, request.devicePath);
    if (unit.Read()) {
      request.identity = std::move(unit.details);
      // The job writes the unit that was read, not one that came first since.
      if (!request.devicePath && !unit.path.empty()) {
        request.devicePath = unit.path;
        context.bus.onlyPath = unit.path;
      }
    }
  }

  const RunStart start{job, request};
  std::unique_ptr<RunRecord> record;
  if (context.setup.recorder != nullptr) {
    RunRecorder::Begun begun = context.setup.recorder->Start(start);
    record = std::move(begun.record);
    end.recordStart = begun.written;
    if (!begun.written.ok) {
      if (context.setup.recordRequired) return end;
      if (context.setup.recordProblem) context.setup.recordProblem(begun.written);
    }
  }
  if (context.started) context.started(start);

  std::optional<RecordedWindow> recorded;
  JobWindow& window =
      record ? static_cast<JobWindow&>(recorded.emplace(context.window, *record)) : context.window;
  JobContext jobContext{window, context.bus, context.abort, context.gone, context.ending};
  // A suspend halfway through would leave the processor partly written. Held
  // on the job's thread, which also lets it go: Windows keeps it per thread.
  std::unique_ptr<SleepInhibition> awake;
  if (job.NeedsImage()) awake = ActiveSleepInhibitor().Acquire();
  end.ran = true;
  try {
    end.result =
        context.standIn ? context.standIn(jobContext, request) : job.run(jobContext, request);
  } catch (...) {
    // The record still ends; the exception goes on to the front end's guard.
    if (record) record->End(JobResult(JobOutcome::kFailed), ExitStatusOf(JobOutcome::kFailed));
    throw;
  }
  awake.reset();
  context.bus = jobContext.bus;
  if (context.publishDenied && context.bus.searched) {
    PublishDeniedDevicePath(context.bus.deniedPath);
  }
  end.exitStatus = StatusOf(context, end.result);
  if (record) {
    end.recordEnd = record->End(end.result, end.exitStatus);
    if (!end.recordEnd.ok && !context.setup.recordRequired && context.setup.recordProblem) {
      context.setup.recordProblem(end.recordEnd);
    }
  }
  return end;
}
