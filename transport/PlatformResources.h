#pragma once

#include <cstdint>
#include <memory>
#include <new>

#include "platform/DevicePlatform.h"

// Owners for what the platform hands out within one transport call, so that
// every way out of a call releases each of them exactly once.

// A device list from DevicePlatform::ListDevices.
class ScopedDeviceList {
 public:
  ScopedDeviceList(DevicePlatform& platform, const InterfaceClassId& cls)
      : platform_(platform), list_(platform.ListDevices(cls)) {}
  ~ScopedDeviceList() {
    if (list_ != kNoDeviceList) platform_.ReleaseList(list_);
  }
  ScopedDeviceList(const ScopedDeviceList&) = delete;
  ScopedDeviceList& operator=(const ScopedDeviceList&) = delete;

  explicit operator bool() const { return list_ != kNoDeviceList; }
  DeviceListToken get() const { return list_; }

 private:
  DevicePlatform& platform_;
  DeviceListToken list_;
};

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

// A zero-filled byte buffer; empty when no memory could be had (no exception
// leaves the transport).
class ZeroedBuffer {
 public:
  ZeroedBuffer() = default;
  explicit ZeroedBuffer(std::size_t size)
      : data_(new (std::nothrow) std::uint8_t[size]()), size_(data_ ? size : 0) {}

  explicit operator bool() const { return data_ != nullptr; }
  std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};
