#pragma once

#include <memory>
#include <string>

#include "platform/DevicePlatform.h"

// The build's realisation of the device seam for real hardware. Exactly one
// library defines it, chosen at configure time with VELA_REAL_PLATFORM_TARGET;
// the default (vela_real_platform_none) finds no device. The front ends call it
// when they are not asked to simulate; nothing falls back to the simulator.
std::unique_ptr<DevicePlatform> MakeRealPlatform();

// What a person must do so that this user may open the device at path, which
// the real platform refused for lack of permission (on libusb hosts: the udev
// rule to install); empty when the platform has nothing to suggest.
std::string RealPlatformAccessHint(const std::string& path);
