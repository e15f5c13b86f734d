#pragma once

// libudev's objects, each released with its own unref when its owner goes.

#include <libudev.h>

#include <memory>

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
};
struct UdevDeviceDeleter {
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
struct UdevMonitorDeleter {
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};

using UdevContext = std::unique_ptr<udev, UdevDeleter>;
using UdevDevice = std::unique_ptr<udev_device, UdevDeviceDeleter>;
using UdevMonitorHandle = std::unique_ptr<udev_monitor, UdevMonitorDeleter>;
