/*
 * Creates a device entry through SetupAPI in one constructor run: a device list, a registered
 * device with its description, an interface, the registry mark that makes it count as present, and
 * last the interface path read back. Each step builds on the one before, and a failure returns
 * early with the object left invalid. The handle and the registered flag record how far it got, so
 * the destructor undoes just that much.
 */
#include "tests/platform/win32/RegisteredDevice.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "platform/win32/Win32Records.h"

namespace {

// The braced form takes 38 characters and a terminator, so 40 bytes hold it.
std::string GuidText(const InterfaceClassId& cls) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                static_cast<unsigned long>(cls.data1), cls.data2, cls.data3, cls.data4[0],
                cls.data4[1], cls.data4[2], cls.data4[3], cls.data4[4], cls.data4[5], cls.data4[6],
                cls.data4[7]);
  return text;
}

// Wine lists an interface as present when its key says it is linked, which
// on Windows only the plug-and-play manager does for a started device.
bool MarkLinked(const std::string& instanceId, const InterfaceClassId& cls) {
  // The key name is the interface path with each backslash turned into #, since a backslash would
  // start a new key level. ROOT\VELABOOT\0042 gives ##?#root#velaboot#0042# and then the class
  // GUID.
  std::string link = "##?#" + instanceId + "#" + GuidText(cls);
  for (char& c : link) {
    if (c == '\\') c = '#';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  const std::string key = "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\" + GuidText(cls) +
                          "\\" + link + "\\#\\Control";
  HKEY control = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &control, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const DWORD one = 1;
  const bool ok = RegSetValueExA(control, "Linked", 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&one), sizeof one) == ERROR_SUCCESS;
  RegCloseKey(control);
  return ok;
}

}  // namespace

bool RunningUnderWine() {
  // Wine's ntdll exports this function and the one in Windows does not.
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

RegisteredDevice::RegisteredDevice(const InterfaceClassId& cls, const std::string& instanceId,
                                   const std::string& description, bool terminated) {
  const GUID guid = ToGuid(cls);
  set_ = SetupDiCreateDeviceInfoList(&guid, nullptr);
  if (set_ == INVALID_HANDLE_VALUE) return;
  // SetupAPI checks cbSize to tell the structure's version and refuses the call when it is not
  // set.
  device_.cbSize = sizeof device_;
  if (!SetupDiCreateDeviceInfoA(set_, instanceId.c_str(), &guid, nullptr, nullptr, 0, &device_)) {
    return;
  }
  if (!SetupDiRegisterDeviceInfo(set_, &device_, 0, nullptr, nullptr, nullptr)) return;
  // Set before the remaining steps, so that the entry is removed again even when one of them
  // fails.
  registered_ = true;
  // A 27-character description is stored as 28 bytes with its terminator and as 27 without;
  // c_str() supplies the extra zero byte.
  const DWORD size = static_cast<DWORD>(description.size() + (terminated ? 1 : 0));
  if (!SetupDiSetDeviceRegistryPropertyA(set_, &device_, SPDRP_DEVICEDESC,
                                         reinterpret_cast<const BYTE*>(description.c_str()),
                                         size)) {
    return;
  }
  SP_DEVICE_INTERFACE_DATA iface{};
  iface.cbSize = sizeof iface;
  if (!SetupDiCreateDeviceInterfaceA(set_, &device_, &guid, nullptr, 0, &iface)) return;
  if (!MarkLinked(instanceId, cls)) return;

  DWORD needed = 0;
  // This call is expected to fail for lack of room; it is made for the size it puts in needed.
  SetupDiGetDeviceInterfaceDetailA(set_, &iface, nullptr, 0, &needed, nullptr);
  std::vector<char> record(needed + sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(record.data());
  // This is the size of the fixed structure, not of the whole buffer, whose size is passed
  // separately.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (!SetupDiGetDeviceInterfaceDetailA(set_, &iface, detail, static_cast<DWORD>(record.size()),
                                        nullptr, nullptr)) {
    return;
  }
  path_ = detail->DevicePath;
  valid_ = true;
}

RegisteredDevice::~RegisteredDevice() {
  // Removal works through the device list, so the list is destroyed after it.
  if (registered_) SetupDiRemoveDevice(set_, &device_);
  if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
}
