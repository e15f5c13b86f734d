// Listing the driver's interfaces with SetupAPI, opening a path, the open-time
// requests and closing.

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/DriverRequests.h"
#include "platform/win32/GrowingRead.h"
#include "platform/win32/Win32DevicePlatform.h"
#include "platform/win32/Win32Records.h"

namespace {

// The device record of the device at index; false past the end of the list.
bool DeviceRecordAt(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* device) {
  *device = SP_DEVINFO_DATA{};
  device->cbSize = sizeof(SP_DEVINFO_DATA);
  return SetupDiEnumDeviceInfo(set, index, device) != FALSE;
}

// One ask of the registry's device description, in the terms of ReadGrowing.
RegistryRead ReadDescriptionOnce(HDEVINFO set, SP_DEVINFO_DATA& device, char* buffer,
                                 std::uint32_t capacity, std::uint32_t* required) {
  *required = 0;
  DWORD needed = 0;
  const BOOL ok = SetupDiGetDeviceRegistryPropertyA(
      set, &device, SPDRP_DEVICEDESC, nullptr,
      capacity == 0 ? nullptr : reinterpret_cast<PBYTE>(buffer), capacity, &needed);
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  *required = needed;
  if (!ok) {
    return error == ERROR_INSUFFICIENT_BUFFER ? RegistryRead::kBufferTooSmall
                                              : RegistryRead::kFailed;
  }
  return needed > capacity ? RegistryRead::kFailed : RegistryRead::kOk;
}

// The path of the class's interface at index; empty when there is none or its
// detail record cannot be had.
std::string InterfacePathAt(HDEVINFO set, const GUID& guid, DWORD index) {
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
  if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &data)) return {};
  DWORD size = 0;
  // Without a buffer the call fails by design and reports the size it needs.
  if (SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || size < kInterfaceDetailMinimumSize) {
    return {};
  }
  std::unique_ptr<std::uint8_t[]> record(new (std::nothrow) std::uint8_t[size]());
  if (!record) return {};
  // The buffer carries no alignment promise: write the size field byte-wise;
  // SetupAPI itself copes with any alignment on x86.
  const DWORD fixedSize = kInterfaceDetailFixedSize;
  std::memcpy(record.get(), &fixedSize, sizeof(fixedSize));
  if (!SetupDiGetDeviceInterfaceDetailA(
          set, &data, reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(record.get()), size,
          nullptr, nullptr)) {
    return {};
  }
  const char* path = reinterpret_cast<const char*>(record.get()) +
                     offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  const std::size_t room = size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  return std::string(path, strnlen(path, room));
}

OpenFailure OpenFailureOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
      return OpenFailure::kAbsent;
    case ERROR_ACCESS_DENIED:
      return OpenFailure::kAccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return OpenFailure::kBusy;
    default:
      return OpenFailure::kOther;
  }
}

}  // namespace

std::optional<std::vector<DeviceCandidate>> Win32DevicePlatform::ListCandidates(
    const InterfaceClassId& cls) {
  const GUID guid = ToGuid(cls);
  UniqueDeviceInfoList set(
      SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  if (!set.Valid()) return std::nullopt;
  try {
    std::vector<DeviceCandidate> candidates;
    SP_DEVINFO_DATA device;
    for (DWORD i = 0; DeviceRecordAt(set.Get(), i, &device); ++i) {
      DeviceCandidate candidate;
      candidate.description =
          ReadGrowing([&](char* buffer, std::uint32_t capacity, std::uint32_t* required) {
            return ReadDescriptionOnce(set.Get(), device, buffer, capacity, required);
          });
      candidate.path = InterfacePathAt(set.Get(), guid, i);
      candidates.push_back(std::move(candidate));
    }
    return candidates;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

OpenResult Win32DevicePlatform::OpenPath(const std::string& path) {
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING,
                  FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {kInvalidDeviceHandle, OpenFailureOf(GetLastError())};
  return {ToDeviceHandle(file), OpenFailure::kNone};
}

bool Win32DevicePlatform::SendRequest(DeviceHandle handle, const OpenTimeRequest& request) {
  if (handle == kInvalidDeviceHandle) return false;
  std::uint8_t prepareReply[kOpenPrepareReplySize] = {};
  DriverRequest driver = ToDriver(request, prepareReply);
  // The handle is opened for overlapped I/O, so even a request that is waited
  // for needs its own event and record.
  UniqueHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!event.Valid()) return false;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.Get();
  HANDLE file = ToFileHandle(handle);
  if (!DeviceIoControl(file, driver.code, driver.inputLength > 0 ? driver.input.data() : nullptr,
                       driver.inputLength, driver.output, driver.outputLength, nullptr,
                       &overlapped) &&
      GetLastError() != ERROR_IO_PENDING) {
    return false;  // refused: nothing is running, the record may go
  }
  DWORD moved = 0;
  return GetOverlappedResult(file, &overlapped, &moved, TRUE) != FALSE;
}

void Win32DevicePlatform::Close(DeviceHandle handle) {
  if (handle != kInvalidDeviceHandle) CloseHandle(ToFileHandle(handle));
}
