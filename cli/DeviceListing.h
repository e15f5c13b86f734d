#pragma once

#include <string>
#include <vector>

#include "cli/DeviceList.h"
#include "cli/ForwardingPlatform.h"

// Every attached bootloader device, in the order discovery tries them. Each
// is opened with the open sequence and its identity record read as Detect
// reads it (details start, details read), then closed: nothing else reaches
// it. A device that cannot be opened or read is listed with the reason. With
// onlyPath, only the device at that path is opened; the others are listed as
// not looked at. This is the one place that turns the seam's outcomes into the
// reasons `list` gives.
std::vector<ListedDevice> ListBootloaderDevices(const std::string& onlyPath = {});

// Discovery through it sees the device at one path and no other, so a job
// opens only that device (or, when it has gone, none).
class PathFilter final : public ForwardingPlatform {
 public:
  PathFilter(DevicePlatform& inner, std::string path)
      : ForwardingPlatform(inner), path_(std::move(path)) {}
  std::optional<std::vector<DeviceCandidate>> ListCandidates(const InterfaceClassId& cls) override;

 private:
  std::string path_;
};

// While it lives, the active platform shows only the device at the path.
using OnlyDeviceAt = ScopedWrapper<PathFilter>;
