#pragma once

#include "platform/DevicePlatform.h"

// A realisation with an empty bus: every list is empty and nothing opens. It is
// the default until the program installs the build's real realisation, so a
// missing installation can only ever mean "Not found!", never a stray device.
class NoDevicePlatform final : public DevicePlatform {
 public:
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
};
