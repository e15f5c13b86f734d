#pragma once

#include <cstdint>

#include "platform/DevicePlatform.h"

// {58D07210-27C1-11DD-BD0B-0800200C9A66}: the class under which the driver
// publishes the devices it serves.
inline constexpr InterfaceClassId BootloaderInterfaceClass = {
    0x58D07210, 0x27C1, 0x11DD, {0xBD, 0x0B, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};

// The description that marks the bootloader (27 characters), matched exactly.
inline constexpr char BootloaderId[] = "Vela bootloader, ORBIS 2014";

// The one buffer that receives the open-time descriptor replies.
inline constexpr std::uint32_t kDescriptorBufferSize = 100;

// Result codes of OpenBootloader: 0 open; 1 nothing found or opened; 2..6 the
// open-time step (prepare, device descriptor, configuration header, whole
// configuration, finish) that failed, with the handle closed again.
std::uint16_t OpenBootloader(DeviceHandle& handle);

// The first device of the class whose description equals BootloaderId and whose
// interface opens; kInvalidDeviceHandle when none. No open-time request is sent.
DeviceHandle FindBootloader();

// Opens the interface's path; kInvalidDeviceHandle when the path cannot be had
// or the open fails.
DeviceHandle OpenInterfacePath(DeviceListToken list, InterfaceToken iface);

// Closes the handle unless it is kInvalidDeviceHandle.
void CloseDevice(DeviceHandle handle);
