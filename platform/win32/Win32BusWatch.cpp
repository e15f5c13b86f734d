// Arrivals and departures of the driver's interfaces: CM_Register_Notification
// for the interface class, whose callback runs on a thread of the system's.
//
// The two functions are looked up when a watch is asked for, not imported:
// Windows 7 has neither (the program must still start there), and Wine exports
// them as stubs that end the process when called. Without them the station
// lists the bus again on its own.

#include <windows.h>

#include <cfgmgr32.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/BootloaderDevice.h"
#include "platform/win32/Win32DevicePlatform.h"
#include "platform/win32/Win32Records.h"

namespace {

using RegisterFunction = CONFIGRET(WINAPI*)(PCM_NOTIFY_FILTER, PVOID, PCM_NOTIFY_CALLBACK,
                                            PHCMNOTIFICATION);
using UnregisterFunction = CONFIGRET(WINAPI*)(HCMNOTIFICATION);

struct ModuleRelease {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using ModulePtr = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleRelease>;

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

template <typename Function>
Function Lookup(HMODULE module, const char* name) {
  // FARPROC stands for any function; the name says which.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

class InterfaceWatch final : public BusWatch {
 public:
  InterfaceWatch(ModulePtr module, UnregisterFunction unregister, std::function<void()> changed)
      : module_(std::move(module)), unregister_(unregister), changed_(std::move(changed)) {}
  // Returns once no callback runs any more (the system waits for them).
  ~InterfaceWatch() override {
    if (handle_ != nullptr) unregister_(handle_);
  }
  InterfaceWatch(const InterfaceWatch&) = delete;
  InterfaceWatch& operator=(const InterfaceWatch&) = delete;

  bool Register(RegisterFunction registerNotification) {
    CM_NOTIFY_FILTER filter{};
    filter.cbSize = sizeof filter;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    filter.u.DeviceInterface.ClassGuid = ToGuid(BootloaderInterfaceClass);
    return registerNotification(&filter, this, &InterfaceWatch::OnNotice, &handle_) == CR_SUCCESS;
  }

 private:
  static DWORD CALLBACK OnNotice(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action,
                                 PCM_NOTIFY_EVENT_DATA, DWORD) {
    if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL ||
        action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL) {
      static_cast<InterfaceWatch*>(context)->changed_();
    }
    return ERROR_SUCCESS;
  }

  ModulePtr module_;  // released last: the functions live in it
  UnregisterFunction unregister_;
  std::function<void()> changed_;
  HCMNOTIFICATION handle_ = nullptr;
};

}  // namespace

std::unique_ptr<BusWatch> Win32DevicePlatform::WatchBus(std::function<void()> changed) {
  if (RunningUnderWine()) return nullptr;
  ModulePtr module(LoadLibraryExA("cfgmgr32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!module) return nullptr;
  const auto registerNotification =
      Lookup<RegisterFunction>(module.get(), "CM_Register_Notification");
  const auto unregister = Lookup<UnregisterFunction>(module.get(), "CM_Unregister_Notification");
  if (registerNotification == nullptr || unregister == nullptr) return nullptr;
  auto watch = std::make_unique<InterfaceWatch>(std::move(module), unregister, std::move(changed));
  if (!watch->Register(registerNotification)) return nullptr;
  return watch;
}
