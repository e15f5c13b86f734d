#pragma once

// Owners for the Win32 objects the device realisation acquires, so that every
// way out of a call releases them. Only code under platform/win32 includes this.

#include <windows.h>
// windows.h first: setupapi.h builds on its types.
#include <setupapi.h>

// A kernel object handle (file, event). Both null and INVALID_HANDLE_VALUE mean
// "none": CreateFileA fails with the one, CreateEventA with the other.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = other.Release();
    }
    return *this;
  }

  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Release() {
    HANDLE h = handle_;
    handle_ = nullptr;
    return h;
  }
  void Reset() {
    if (Valid()) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// A SetupAPI device information set.
class UniqueDeviceInfoList {
 public:
  UniqueDeviceInfoList() = default;
  explicit UniqueDeviceInfoList(HDEVINFO set) : set_(set) {}
  ~UniqueDeviceInfoList() { Reset(); }
  UniqueDeviceInfoList(const UniqueDeviceInfoList&) = delete;
  UniqueDeviceInfoList& operator=(const UniqueDeviceInfoList&) = delete;
  UniqueDeviceInfoList(UniqueDeviceInfoList&& other) noexcept : set_(other.Release()) {}
  UniqueDeviceInfoList& operator=(UniqueDeviceInfoList&& other) noexcept {
    if (this != &other) {
      Reset();
      set_ = other.Release();
    }
    return *this;
  }

  HDEVINFO Get() const { return set_; }
  bool Valid() const { return set_ != nullptr && set_ != INVALID_HANDLE_VALUE; }
  HDEVINFO Release() {
    HDEVINFO set = set_;
    set_ = INVALID_HANDLE_VALUE;
    return set;
  }
  void Reset() {
    if (Valid()) SetupDiDestroyDeviceInfoList(set_);
    set_ = INVALID_HANDLE_VALUE;
  }

 private:
  HDEVINFO set_ = INVALID_HANDLE_VALUE;
};
