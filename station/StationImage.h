#pragma once

#include <memory>
#include <string>

#include "bootloader/Requests.h"
#include "jobs/UpdateImage.h"
#include "jobs/UpdatePolicy.h"

// The station's one choice of what to write: every unit gets the same image (a
// firmware package or a raw *.bin), loaded and checked once, as far as it can
// be without a unit, before the first unit is touched.
struct StationImageChoice {
  bool ok = false;
  std::string path;                           // absolute: the file every unit's job names
  std::string reason;                         // !ok: one line saying why it cannot be used
  std::shared_ptr<const ImageChoice> chosen;  // ok: the loaded and checked image
};

StationImageChoice ChooseStationImage(const std::string& file, Processor processor,
                                      const UpdatePolicy& policy);
