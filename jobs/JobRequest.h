#pragma once

#include <memory>
#include <optional>
#include <string>

#include "bootloader/DeviceDetails.h"
#include "jobs/UpdateImage.h"
#include "jobs/UpdatePolicy.h"

// What a job is asked to do with, handed down by whoever posts it: nothing
// climbs back up to the front end for it, and the job reads no process-wide
// setting in its place. Every job takes the device choice; Detect and the
// restart need nothing else, an update needs the file and the policy.
struct JobRequest {
  // The file chosen for an update, as the front end names it; empty: none was
  // chosen ("Nothing selected!").
  std::string fileName;
  // What an update may take (a package's checks); none: the default policy,
  // raw images and no trusted key.
  std::shared_ptr<const UpdatePolicy> policy;
  // The same file already loaded and checked (the runner loads it before the
  // job, so the file is read once and every record states the bytes written;
  // a station hands one copy to all its units).
  std::shared_ptr<const ImageChoice> chosen;
  // The device to work on, by its path as listed; none: the first bootloader
  // device in bus order, as the windows take it. When no device is at the
  // path (an empty path names none) the job ends as it does with nothing
  // attached.
  std::optional<std::string> devicePath;
  // The device's identity record, read just before by whoever posts the job
  // (a station reads each unit's once): a package's check takes it instead of
  // reading it again.
  std::optional<DeviceDetails> identity;

  const UpdatePolicy& Policy() const;
};

// The request with its file loaded and checked for processor, as the update
// job would load it. A request without a file, or with its image already
// loaded, comes back as it is.
JobRequest WithImageLoaded(JobRequest request, Processor processor);
