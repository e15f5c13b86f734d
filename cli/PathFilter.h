#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/ForwardingPlatform.h"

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
