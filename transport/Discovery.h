#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/BootloaderDevice.h"
#include "platform/DevicePlatform.h"

// The one buffer that receives the open-time descriptor replies.
inline constexpr std::uint32_t kDescriptorBufferSize = 100;

// Result codes of OpenBootloader: 0 open; 1 nothing found or opened; 2..6 the
// open-time step (prepare, device descriptor, configuration header, whole
// configuration, finish) that failed, with the handle closed again.
std::uint16_t OpenBootloader(DeviceHandle& handle);

// The same open for the device at path only (a path of a candidate, as
// listed): code 1 when it does not open, with *failure (may be null) saying why.
std::uint16_t OpenBootloaderAt(const std::string& path, DeviceHandle& handle, OpenFailure* failure);

// Every device present under BootloaderInterfaceClass, in the platform's order,
// bootloader or not; nullopt when no list can be had. What a front end lists.
std::optional<std::vector<DeviceCandidate>> ListDeviceCandidates();

// True when the candidate is a bootloader: its description equals BootloaderId
// exactly and it offers a path to open.
bool IsBootloaderCandidate(const DeviceCandidate& candidate);

// The first bootloader candidate, in order, whose path opens; kInvalidDeviceHandle
// when none. No open-time request is sent.
DeviceHandle FindBootloader();

// Closes the handle unless it is kInvalidDeviceHandle.
void CloseDevice(DeviceHandle handle);

// The last device the latest FindBootloader passed over because this user may
// not open it (its path); empty when there was none. Written by the worker
// during discovery, read by a front end after the job, to say what to do.
std::string LastDeniedDevicePath();
