#pragma once

#include <functional>

#include "jobs/JobResult.h"
#include "jobs/JobWindow.h"

using CliJob = std::function<JobResult(JobWindow&)>;

// Runs one job on a thread of its own and returns as soon as it has ended. The
// window's worker polls its mailbox every 300 ms; the command line has exactly
// one job, so it neither waits to hand it over nor to see it end.
//
// Ctrl-C (TakeInterrupt) while the job runs sets AbortRequested once; further
// presses are ignored. A press before the job has logged its first text (so
// before it cleared AbortRequested at its start) is held back until it has.
// Returns how the job ended, and where and why it stopped (kFailed when it ended
// by an exception, which is reported as the worker reports one).
JobResult RunJobOnOwnThread(const CliJob& job, JobWindow& window);
