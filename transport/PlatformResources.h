#pragma once

#include <cstdint>

#include "platform/DevicePlatform.h"

// Owners for what the platform hands out within one transport call, so that
// every way out of a call releases each of them exactly once.

// A completion event with its record from DevicePlatform::CreateCompletion.
class ScopedCompletion {
 public:
  explicit ScopedCompletion(DevicePlatform& platform)
      : platform_(platform), completion_(platform.CreateCompletion()) {}
  ~ScopedCompletion() {
    if (completion_ != kNoCompletion) platform_.ReleaseCompletion(completion_);
  }
  ScopedCompletion(const ScopedCompletion&) = delete;
  ScopedCompletion& operator=(const ScopedCompletion&) = delete;

  explicit operator bool() const { return completion_ != kNoCompletion; }
  CompletionToken get() const { return completion_; }

 private:
  DevicePlatform& platform_;
  CompletionToken completion_;
};

// An open device that is closed again unless the caller takes it.
class ScopedDevice {
 public:
  ScopedDevice(DevicePlatform& platform, DeviceHandle handle)
      : platform_(platform), handle_(handle) {}
  ~ScopedDevice() {
    if (handle_ != kInvalidDeviceHandle) platform_.Close(handle_);
  }
  ScopedDevice(const ScopedDevice&) = delete;
  ScopedDevice& operator=(const ScopedDevice&) = delete;

  DeviceHandle get() const { return handle_; }
  DeviceHandle release() {
    const DeviceHandle h = handle_;
    handle_ = kInvalidDeviceHandle;
    return h;
  }

 private:
  DevicePlatform& platform_;
  DeviceHandle handle_;
};
