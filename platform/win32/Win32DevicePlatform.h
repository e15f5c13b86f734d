#pragma once

#include <atomic>
#include <cstdint>

#include "platform/DevicePlatform.h"

// The device seam on Windows: SetupAPI lists the driver's interfaces, the
// interface path is opened with CreateFileA for overlapped I/O, and every
// driver request is a DeviceIoControl bound to an event.
//
// Tokens: a DeviceListToken points at a heap object that owns the SetupAPI
// information set and the interface records handed out from it; a
// CompletionToken points at a heap object that owns the event and the
// OVERLAPPED record, so the record lives until the request has ended. A
// DeviceHandle is the file HANDLE itself (INVALID_HANDLE_VALUE is -1).
//
// Waits run on real time (WaitForSingleObject): the driver completes requests in
// real time, whatever clock the caller has installed.
//
// Not final: tests derive from it to point a request at an object of their own.
class Win32DevicePlatform : public DevicePlatform {
 public:
  Win32DevicePlatform() = default;
  ~Win32DevicePlatform() override = default;
  Win32DevicePlatform(const Win32DevicePlatform&) = delete;
  Win32DevicePlatform& operator=(const Win32DevicePlatform&) = delete;

  // Device lists and completions created and not yet released.
  int LiveListCount() const { return liveLists_.load(); }
  int LiveCompletionCount() const { return liveCompletions_.load(); }

  DeviceListToken ListDevices(const InterfaceClassId& cls) override;
  bool DeviceAt(DeviceListToken list, std::uint32_t index) override;
  DescriptionRead ReadDescription(DeviceListToken list, std::uint32_t index, char* buffer,
                                  std::uint32_t capacity, std::uint32_t* required) override;
  bool InterfaceAt(DeviceListToken list, const InterfaceClassId& cls, std::uint32_t index,
                   InterfaceToken* iface) override;
  std::uint32_t InterfaceDetailSize(DeviceListToken list, InterfaceToken iface) override;
  const char* FetchInterfaceDetail(DeviceListToken list, InterfaceToken iface, void* record,
                                   std::uint32_t size) override;
  void ReleaseList(DeviceListToken list) override;

  DeviceHandle OpenPath(const char* path) override;
  bool SendRequest(DeviceHandle handle, std::uint32_t code, const void* in, std::uint32_t inLength,
                   void* out, std::uint32_t outCapacity, std::uint32_t* returned) override;
  void Close(DeviceHandle handle) override;

  CompletionToken CreateCompletion() override;
  SubmitResult Submit(DeviceHandle handle, CompletionToken completion, std::uint32_t code,
                      const void* in, std::uint32_t inLength, void* out,
                      std::uint32_t outLength) override;
  WaitResult Wait(CompletionToken completion, std::uint32_t timeoutMs) override;
  CompletionState ReadCompletion(DeviceHandle handle, CompletionToken completion,
                                 std::uint32_t* bytes) override;
  void CancelAndWait(DeviceHandle handle, CompletionToken completion) override;
  void ReleaseCompletion(CompletionToken completion) override;

 private:
  std::atomic<int> liveLists_{0};
  std::atomic<int> liveCompletions_{0};
};
