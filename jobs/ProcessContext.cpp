// The context of the single-job front ends: the window they hand in and the
// process's one platform and abort flag.

#include "jobs/CommandMailbox.h"
#include "jobs/Jobs.h"
#include "transport/Discovery.h"

JobResult RunWithProcessContext(JobWindow& form, const JobRequest& request,
                                const std::function<JobResult(JobContext&)>& job) {
  JobContext context{form, BusContext{nullptr, request.devicePath, {}, false}, AbortRequested};
  const JobResult result = job(context);
  // A job that ended before its search leaves the last search's word standing.
  if (context.bus.searched) PublishDeniedDevicePath(context.bus.deniedPath);
  return result;
}
