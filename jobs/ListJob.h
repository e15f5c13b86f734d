#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bootloader/DeviceDetails.h"

// The `list` job: every attached bootloader device and what it says of itself.
// The command line only formats and prints what it returns (cli/DeviceList.h).

// Why a listed bootloader device shows no identity.
enum class ListProblem {
  kNone,          // opened, identity record read
  kAccessDenied,  // this user may not open it
  kBusy,          // another program holds it
  kGone,          // it left the bus while being looked at
  kNoReply,       // it opened, but the open sequence or the identity read failed
  kOther,         // it could not be opened for another reason
  kNotLookedAt,   // passed by: another device was asked for by path
};

// One attached bootloader device as `list` shows it.
struct ListedDevice {
  std::string path;                      // the interface path, as --device takes it
  std::optional<DeviceDetails> details;  // when problem is kNone
  ListProblem problem = ListProblem::kNone;
  std::string hint;  // what a person can do about the problem (the udev rule); may be empty
};

// Every attached bootloader device, in the order discovery tries them. Each
// is opened with the open sequence and its identity record read as Detect
// reads it (details start, details read), then closed: nothing else reaches
// it. A device that cannot be opened or read is listed with the reason. With
// onlyPath, only the device at that path is opened; the others are listed as
// not looked at. This is the one place that turns the seam's outcomes into the
// reasons `list` gives. Runs on the caller's thread with the active platform.
std::vector<ListedDevice> ListBootloaderDevices(const std::string& onlyPath = {});
