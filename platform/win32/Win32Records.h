#pragma once

// The heap object behind the completion tokens of Win32DevicePlatform, and the conversions
// between the seam's portable types and the Win32 ones.

#include <cstddef>

#include "platform/DevicePlatform.h"
#include "platform/win32/DriverRequests.h"
#include "platform/win32/Win32Handles.h"

// A CompletionToken: the event and the OVERLAPPED record bound to it. The record
// is the driver's until the request has ended, so it lives on the heap and is
// freed only after that.
struct Win32Completion {
  UniqueHandle event;
  OVERLAPPED overlapped{};
  HANDLE file = INVALID_HANDLE_VALUE;  // the handle the request went to
  bool submitted = false;              // a request was handed to the driver
  DriverRequest driver;                // what was handed over (its input block included)
};

// The size the detail record's size field must hold: the record's fixed part as
// this build lays it out (the struct is packed to 1 byte in 32-bit builds and to
// the DWORD's alignment in 64-bit ones). SetupAPI refuses any other value.
inline constexpr DWORD kInterfaceDetailFixedSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
static_assert(kInterfaceDetailFixedSize == (sizeof(void*) == 8 ? 8u : 5u),
              "unexpected SP_DEVICE_INTERFACE_DETAIL_DATA_A layout");
// The smallest record that holds the size field and an empty path.
inline constexpr std::size_t kInterfaceDetailMinimumSize =
    offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + sizeof(CHAR);
static_assert(kInterfaceDetailMinimumSize == sizeof(DWORD) + sizeof(CHAR));

inline HANDLE ToFileHandle(DeviceHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}
inline DeviceHandle ToDeviceHandle(HANDLE handle) {
  return reinterpret_cast<DeviceHandle>(handle);
}
static_assert(sizeof(DeviceHandle) == sizeof(HANDLE));

inline Win32Completion* ToCompletion(CompletionToken token) {
  return reinterpret_cast<Win32Completion*>(token);
}

inline GUID ToGuid(const InterfaceClassId& cls) {
  GUID guid{};
  guid.Data1 = cls.data1;
  guid.Data2 = cls.data2;
  guid.Data3 = cls.data3;
  for (int i = 0; i < 8; ++i) guid.Data4[i] = cls.data4[i];
  return guid;
}
