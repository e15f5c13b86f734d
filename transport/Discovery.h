#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/BootloaderDevice.h"
#include "platform/DevicePlatform.h"
#include "transport/BusContext.h"

// The one buffer that receives the open-time descriptor replies.
inline constexpr std::uint32_t kDescriptorBufferSize = 100;

// Result codes of OpenBootloader: 0 open; 1 nothing found or opened; 2..6 the
// open-time step (prepare, device descriptor, configuration header, whole
// configuration, finish) that failed, with the handle closed again.
// The overloads without a context run on a context of the active platform and
// publish what its discovery passed over as LastDeniedDevicePath.
std::uint16_t OpenBootloader(BusContext& bus, DeviceHandle& handle);
std::uint16_t OpenBootloader(DeviceHandle& handle);

// The same open for the device at path only (a path of a candidate, as
// listed): code 1 when it does not open, with *failure (may be null) saying why.
std::uint16_t OpenBootloaderAt(BusContext& bus, const std::string& path, DeviceHandle& handle,
                               OpenFailure* failure);
std::uint16_t OpenBootloaderAt(const std::string& path, DeviceHandle& handle, OpenFailure* failure);

// Every device present under BootloaderInterfaceClass, in the platform's order,
// bootloader or not; nullopt when no list can be had. What a front end lists.
// With a context that names one path: that device alone, when it is present.
std::optional<std::vector<DeviceCandidate>> ListDeviceCandidates(const BusContext& bus);
std::optional<std::vector<DeviceCandidate>> ListDeviceCandidates();

// True when the candidate is a bootloader: its description equals BootloaderId
// exactly and it offers a path to open.
bool IsBootloaderCandidate(const DeviceCandidate& candidate);

// The first bootloader candidate, in order, whose path opens; kInvalidDeviceHandle
// when none. No open-time request is sent.
DeviceHandle FindBootloader(BusContext& bus);
DeviceHandle FindBootloader();

// Closes the handle unless it is kInvalidDeviceHandle.
void CloseDevice(const BusContext& bus, DeviceHandle handle);
void CloseDevice(DeviceHandle handle);

// The last device the latest FindBootloader without a context passed over
// because this user may not open it (its path); empty when there was none.
// Written by the worker during discovery, read by a front end after the job, to
// say what to do. A job with a context of its own reads BusContext::deniedPath.
std::string LastDeniedDevicePath();
// Makes path the LastDeniedDevicePath: how a job run with a context of its own
// on behalf of a single-job front end hands on what its discovery passed over.
void PublishDeniedDevicePath(const std::string& path);
