#pragma once

#include <cstdint>

#include "platform/DevicePlatform.h"

// What the driver publishes about the device it serves, shared by the transport
// that looks for it and the realisations that publish it.

// {58D07210-27C1-11DD-BD0B-0800200C9A66}: the class under which the driver
// publishes the devices it serves.
inline constexpr InterfaceClassId BootloaderInterfaceClass = {
    0x58D07210, 0x27C1, 0x11DD, {0xBD, 0x0B, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};

// The description that marks the bootloader (27 characters), matched exactly in
// discovery and searched for in the identity record.
inline constexpr char BootloaderId[] = "Vela bootloader, ORBIS 2014";

// bmRequestType of the bootloader's vendor requests in the two directions
// (vendor, recipient device).
inline constexpr std::uint8_t kVendorOutRequestType = 0x40;
inline constexpr std::uint8_t kVendorInRequestType = 0xC0;

inline constexpr bool SameInterfaceClass(const InterfaceClassId& a, const InterfaceClassId& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.data4[i] != b.data4[i]) return false;
  }
  return true;
}
