#pragma once

#include "platform/DevicePlatform.h"

// A realisation with an empty bus: every list is empty and nothing opens. It is
// the default until the program installs the build's real realisation, so a
// missing installation can only ever mean "Not found!", never a stray device.
class NoDevicePlatform final : public DevicePlatform {
 public:
  std::optional<std::vector<DeviceCandidate>> ListCandidates(const InterfaceClassId& cls) override;
  OpenResult OpenPath(const std::string& path) override;
  bool SendRequest(DeviceHandle handle, const OpenTimeRequest& request) override;
  void Close(DeviceHandle handle) override;
  CompletionToken CreateCompletion() override;
  SubmitResult Submit(DeviceHandle handle, CompletionToken completion,
                      const TransferRequest& request) override;
  WaitResult Wait(CompletionToken completion, std::uint32_t timeoutMs) override;
  CompletionState ReadCompletion(DeviceHandle handle, CompletionToken completion,
                                 std::uint32_t* bytes) override;
  void CancelAndWait(DeviceHandle handle, CompletionToken completion) override;
  void ReleaseCompletion(CompletionToken completion) override;
};
