#pragma once

#include <functional>
#include <memory>

#include "platform/DevicePlatform.h"

// The udev monitor of USB devices (libudev, the "udev" netlink source): a
// thread of its own waits on it and calls changed() for every USB device
// added or removed. nullptr when no monitor can be had (no libudev support in
// this build, or the monitor cannot be made).
std::unique_ptr<BusWatch> WatchUsbDevices(std::function<void()> changed);
