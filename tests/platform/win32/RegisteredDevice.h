#pragma once

#include <windows.h>
// windows.h first: setupapi.h builds on its types.
#include <setupapi.h>

#include <string>

#include "platform/DevicePlatform.h"

// True when the tests run under Wine rather than on Windows.
bool RunningUnderWine();

// A device entry of an interface class, written into Wine's device registry so
// that SetupAPI lists it as present, with the given description and one
// interface. No driver stands behind it: its interface path does not open.
// Removed again when the object goes. Wine only: on Windows the plug-and-play
// manager decides what is present, and registering needs administrator rights.
class RegisteredDevice {
 public:
  // description: the bytes stored as the device description (a terminator is
  // stored only when terminated is true).
  RegisteredDevice(const InterfaceClassId& cls, const std::string& instanceId,
                   const std::string& description, bool terminated = true);
  ~RegisteredDevice();
  RegisteredDevice(const RegisteredDevice&) = delete;
  RegisteredDevice& operator=(const RegisteredDevice&) = delete;

  bool Valid() const { return valid_; }
  // The interface path SetupAPI reports for it.
  const std::string& InterfacePath() const { return path_; }

 private:
  HDEVINFO set_ = INVALID_HANDLE_VALUE;
  SP_DEVINFO_DATA device_{};
  bool registered_ = false;
  bool valid_ = false;
  std::string path_;
};
