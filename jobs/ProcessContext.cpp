// The context of the single-job front ends: the window they hand in and the
// process's one platform and abort flag.

#include "jobs/CommandMailbox.h"
#include "jobs/Jobs.h"
#include "transport/Discovery.h"

JobResult RunWithProcessContext(JobWindow& form, const JobRequest& request,
                                const std::function<JobResult(JobContext&)>& job) {
  JobContext context{form, BusContext{nullptr, request.devicePath, {}, false, {}}, AbortRequested};
  const JobResult result = job(context);
  // A job that ended before its search leaves the last search's word standing.
  if (context.bus.searched) PublishDeniedDevicePath(context.bus.deniedPath);
  return result;
}

namespace {

JobResult OnProcess(JobWindow& form, const JobRequest& request,
                    JobResult (*run)(JobContext&, const JobRequest&)) {
  return RunWithProcessContext(form, request, [&](JobContext& job) { return run(job, request); });
}

}  // namespace

JobResult RunDetectJob(JobWindow& form, const JobRequest& request) {
  return OnProcess(form, request, RunDetectJobWith);
}
JobResult RunUpdateDspJob(JobWindow& form, const JobRequest& request) {
  return OnProcess(form, request, RunUpdateDspJobWith);
}
JobResult RunUpdateUiJob(JobWindow& form, const JobRequest& request) {
  return OnProcess(form, request, RunUpdateUiJobWith);
}
JobResult RunRestartJob(JobWindow& form, const JobRequest& request) {
  return OnProcess(form, request, RunRestartJobWith);
}
JobResult RunUpdateJob(JobWindow& form, Processor processor, const JobRequest& request) {
  return RunWithProcessContext(
      form, request, [&](JobContext& job) { return RunUpdateJobWith(job, processor, request); });
}
