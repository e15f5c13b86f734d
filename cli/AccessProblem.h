#pragma once

#include <string>

#include "platform/DevicePlatform.h"

// What a person must do before the device can be reached, when the latest
// search passed over a device this user may not open (on libusb hosts: which
// udev rule to install); empty otherwise. The front end shows it after a job
// that failed.
std::string DeviceAccessProblem(DevicePlatform& platform);
