#pragma once

#include <memory>
#include <optional>
#include <string>

#include "jobs/UpdateImage.h"
#include "jobs/UpdatePolicy.h"

// What a job is asked to do with, handed down by whoever posts it: nothing
// climbs back up to the front end for it. Every job takes the device choice;
// Detect and the restart need nothing else, an update needs the file.
struct JobRequest {
  // The file chosen for an update, as the front end names it; empty: none was
  // chosen ("Nothing selected!").
  std::string fileName;
  const UpdatePolicy* policy = nullptr;  // none: the window programs' policy
  // The same file already loaded and checked, when the front end needed its
  // facts first (the job then takes that image, so the file is read once).
  std::shared_ptr<ImageChoice> chosen;
  // The device to work on, by its path as listed; none: the first bootloader
  // device in bus order, as the windows take it. When no device is at the
  // path (an empty path names none) the job ends as it does with nothing
  // attached.
  std::optional<std::string> devicePath;
};

// The request with its file loaded and checked for processor, as the update
// job would load it, for a front end that states the file's facts before the
// job runs; the job then writes these same bytes. A request without a file,
// or with its image already loaded, comes back as it is.
JobRequest WithImageLoaded(JobRequest request, Processor processor);
