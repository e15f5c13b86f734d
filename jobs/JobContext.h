#pragma once

#include <atomic>
#include <cstdint>

#include "jobs/JobWindow.h"
#include "transport/BusContext.h"

// What one job runs with, handed to it by whoever starts it. The window's
// worker builds one on the process's single instances (its window, the active
// platform, AbortRequested); the station builds one per device, so that jobs
// running side by side share nothing on their path.
struct JobContext {
  JobWindow& window;
  // The bus as this job sees it; after the job, bus.deniedPath names what its
  // discovery passed over for want of permission.
  BusContext bus;
  // Set to 1 to stop the job at its next safe point; the job clears it at its
  // start, as it clears AbortRequested.
  std::atomic<std::uint8_t>& abort;
  // Set when whoever started the job saw its device leave the bus (the
  // station's listing): the job ends at its next safe point with the failure
  // line of its step, not after that step's last timeout. Null: not watched.
  const std::atomic<bool>* gone = nullptr;
  // Set when whoever started the job is ending (the station's stop): the job
  // stops at its next safe point as on an abort. Unlike abort, which a job
  // clears as it starts, nothing clears it, so a job that starts after the
  // stop still sees it. Null: not watched.
  const std::atomic<bool>* ending = nullptr;
};
