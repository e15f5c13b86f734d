// Listing the driver's interfaces with SetupAPI, opening a path, the open-time
// requests and closing.

#include <cstring>
#include <new>
#include <utility>

#include "platform/win32/Win32DevicePlatform.h"
#include "platform/win32/Win32Records.h"

namespace {

// The device record of the device at index; false past the end of the list.
bool DeviceRecordAt(const Win32DeviceList& list, std::uint32_t index, SP_DEVINFO_DATA* device) {
  *device = SP_DEVINFO_DATA{};
  device->cbSize = sizeof(SP_DEVINFO_DATA);
  return SetupDiEnumDeviceInfo(list.set.Get(), index, device) != FALSE;
}

}  // namespace

DeviceListToken Win32DevicePlatform::ListDevices(const InterfaceClassId& cls) {
  const GUID guid = ToGuid(cls);
  UniqueDeviceInfoList set(
      SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  if (!set.Valid()) return kNoDeviceList;
  auto* list = new (std::nothrow) Win32DeviceList;
  if (list == nullptr) return kNoDeviceList;  // the set is destroyed on the way out
  list->set = std::move(set);
  ++liveLists_;
  return reinterpret_cast<DeviceListToken>(list);
}

bool Win32DevicePlatform::DeviceAt(DeviceListToken token, std::uint32_t index) {
  const Win32DeviceList* list = ToDeviceList(token);
  if (list == nullptr) return false;
  SP_DEVINFO_DATA device;
  return DeviceRecordAt(*list, index, &device);
}

DescriptionRead Win32DevicePlatform::ReadDescription(DeviceListToken token, std::uint32_t index,
                                                     char* buffer, std::uint32_t capacity,
                                                     std::uint32_t* required) {
  if (required != nullptr) *required = 0;
  const Win32DeviceList* list = ToDeviceList(token);
  if (list == nullptr || (buffer == nullptr && capacity != 0)) return DescriptionRead::kFailed;
  SP_DEVINFO_DATA device;
  if (!DeviceRecordAt(*list, index, &device)) return DescriptionRead::kFailed;

  DWORD needed = 0;
  const BOOL ok = SetupDiGetDeviceRegistryPropertyA(
      list->set.Get(), &device, SPDRP_DEVICEDESC, nullptr,
      capacity == 0 ? nullptr : reinterpret_cast<PBYTE>(buffer), capacity, &needed);
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  if (required != nullptr) *required = needed;
  if (!ok) {
    return error == ERROR_INSUFFICIENT_BUFFER ? DescriptionRead::kBufferTooSmall
                                              : DescriptionRead::kFailed;
  }
  // The registry may hold the text without its terminator; the caller is
  // promised a terminated one.
  if (needed > capacity) return DescriptionRead::kFailed;
  if (needed == 0 || buffer[needed - 1] != '\0') {
    if (needed == capacity) {
      if (required != nullptr) *required = needed + 1;
      return DescriptionRead::kBufferTooSmall;
    }
    buffer[needed] = '\0';
  }
  return DescriptionRead::kOk;
}

bool Win32DevicePlatform::InterfaceAt(DeviceListToken token, const InterfaceClassId& cls,
                                      std::uint32_t index, InterfaceToken* iface) {
  Win32DeviceList* list = ToDeviceList(token);
  if (list == nullptr || iface == nullptr) return false;
  const GUID guid = ToGuid(cls);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
  if (!SetupDiEnumDeviceInterfaces(list->set.Get(), nullptr, &guid, index, &data)) return false;
  try {
    list->interfaces.push_front(data);
  } catch (const std::bad_alloc&) {
    return false;
  }
  *iface = reinterpret_cast<InterfaceToken>(&list->interfaces.front());
  return true;
}

std::uint32_t Win32DevicePlatform::InterfaceDetailSize(DeviceListToken token,
                                                       InterfaceToken iface) {
  const Win32DeviceList* list = ToDeviceList(token);
  auto* data = reinterpret_cast<SP_DEVICE_INTERFACE_DATA*>(iface);
  if (list == nullptr || data == nullptr) return 0;
  DWORD size = 0;
  // Without a buffer the call fails by design and reports the size it needs.
  if (SetupDiGetDeviceInterfaceDetailA(list->set.Get(), data, nullptr, 0, &size, nullptr) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return 0;
  }
  return size;
}

const char* Win32DevicePlatform::FetchInterfaceDetail(DeviceListToken token, InterfaceToken iface,
                                                      void* record, std::uint32_t size) {
  const Win32DeviceList* list = ToDeviceList(token);
  auto* data = reinterpret_cast<SP_DEVICE_INTERFACE_DATA*>(iface);
  if (list == nullptr || data == nullptr || record == nullptr ||
      size < kInterfaceDetailMinimumSize) {
    return nullptr;
  }
  // The caller's buffer carries no alignment promise: write the size field
  // byte-wise; SetupAPI itself copes with any alignment on x86.
  const DWORD fixedSize = kInterfaceDetailFixedSize;
  std::memcpy(record, &fixedSize, sizeof(fixedSize));
  if (!SetupDiGetDeviceInterfaceDetailA(list->set.Get(), data,
                                        static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(record),
                                        size, nullptr, nullptr)) {
    return nullptr;
  }
  const char* path =
      static_cast<const char*>(record) + offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  const std::size_t room = size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
  return std::memchr(path, '\0', room) != nullptr ? path : nullptr;
}

void Win32DevicePlatform::ReleaseList(DeviceListToken token) {
  Win32DeviceList* list = ToDeviceList(token);
  if (list == nullptr) return;
  delete list;  // destroys the information set and every interface record
  --liveLists_;
}

DeviceHandle Win32DevicePlatform::OpenPath(const char* path) {
  if (path == nullptr) return kInvalidDeviceHandle;
  HANDLE file =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING,
                  FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? kInvalidDeviceHandle : ToDeviceHandle(file);
}

bool Win32DevicePlatform::SendRequest(DeviceHandle handle, std::uint32_t code, const void* in,
                                      std::uint32_t inLength, void* out, std::uint32_t outCapacity,
                                      std::uint32_t* returned) {
  if (returned != nullptr) *returned = 0;
  if (handle == kInvalidDeviceHandle) return false;
  // The handle is opened for overlapped I/O, so even a request that is waited
  // for needs its own event and record.
  UniqueHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!event.Valid()) return false;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.Get();
  HANDLE file = ToFileHandle(handle);
  if (!DeviceIoControl(file, code, const_cast<void*>(in), inLength, out, outCapacity, nullptr,
                       &overlapped) &&
      GetLastError() != ERROR_IO_PENDING) {
    return false;  // refused: nothing is running, the record may go
  }
  DWORD moved = 0;
  if (!GetOverlappedResult(file, &overlapped, &moved, TRUE)) return false;
  if (returned != nullptr) *returned = moved;
  return true;
}

void Win32DevicePlatform::Close(DeviceHandle handle) {
  if (handle != kInvalidDeviceHandle) CloseHandle(ToFileHandle(handle));
}
