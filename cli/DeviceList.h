#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "jobs/ListJob.h"

// "access-denied", "busy", "gone", "no-reply", "other", "not-looked-at"; "" for kNone.
const char* ProblemName(ListProblem problem);

// One line for a person: "PATH  serial SN  DSP 1.2.3.4 d  HW 0.2  UI 2.0.1.7"
// (UI left out when the record has no UI fields; the serial number escaped as
// Detect shows device texts), or "PATH  cannot be read: REASON" with the hint.
std::string ListLine(const ListedDevice& device);

// One object of `list --json` (docs/json-events.md); device texts as read,
// bytes that are not UTF-8 replaced when the object is written.
nlohmann::ordered_json ListJson(const ListedDevice& device);

// What the options ask for: a path, a serial number, or neither (the first device).
struct DeviceSelector {
  std::string path;
  std::string serial;
  bool Any() const { return path.empty() && serial.empty(); }
};

struct DeviceChoiceResult {
  enum class Kind { kChosen, kNotFound, kAmbiguous } kind = Kind::kNotFound;
  std::optional<ListedDevice> device;  // kChosen
  std::string reason;                  // otherwise: one line for standard error
};

// Picks the device the selector names among the listed ones. A serial number
// is compared with the identity record's text exactly as stored; two devices
// with the serial number asked for are refused, naming both paths. A miss says
// what was looked for and what was found instead.
DeviceChoiceResult ChooseListedDevice(const std::vector<ListedDevice>& devices,
                                      const DeviceSelector& selector);
