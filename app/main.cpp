#include <optional>
#include <string>
#include <utility>

#include "app/ProgramEntry.h"
#include "runlog/RunLog.h"

#ifndef VELA_VERSION
#define VELA_VERSION "0.3.0"
#endif

int main(int argc, char** argv) {
  WorkerJobs jobs;
  // --log FILE: each job's run is recorded in FILE, as the command line records its runs.
  if (const std::optional<std::string> log = LogFileArgument(argc, argv)) {
    jobs = WithRunLog(std::move(jobs), *log, "vela-manager", VELA_VERSION);
  }
  return RunProgram(argc, argv, std::move(jobs));
}
