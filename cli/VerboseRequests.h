#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "cli/ForwardingPlatform.h"

// --verbose: each USB request that crosses the device seam, and its result, as
// one line on a stream ("usb: control OUT 0x50 wValue=0x1234 wIndex=0 wLength=0
// -> ok"). A transfer's line is written when its outcome is known.
class RequestLog final : public ForwardingPlatform {
 public:
  RequestLog(DevicePlatform& inner, std::FILE* out) : ForwardingPlatform(inner), out_(out) {}

  std::optional<std::vector<DeviceCandidate>> ListCandidates(const InterfaceClassId& cls) override;
  OpenResult OpenPath(const std::string& path) override;
  bool SendRequest(DeviceHandle handle, const OpenTimeRequest& request) override;
  void Close(DeviceHandle handle) override;
  SubmitResult Submit(DeviceHandle handle, CompletionToken completion,
                      const TransferRequest& request) override;
  CompletionState ReadCompletion(DeviceHandle handle, CompletionToken completion,
                                 std::uint32_t* bytes) override;
  void CancelAndWait(DeviceHandle handle, CompletionToken completion) override;

 private:
  void Line(const std::string& text);
  // The request a completion is bound to, described, until its outcome is written.
  std::string TakePending(CompletionToken completion);

  std::FILE* out_;
  std::mutex mutex_;
  std::map<CompletionToken, std::string> pending_;  // guarded by mutex_
};

// While it lives, every request of the active platform is shown on out.
using VerboseRequests = ScopedWrapper<RequestLog>;

// A request as RequestLog shows it (without the outcome).
std::string DescribeRequest(const OpenTimeRequest& request);
std::string DescribeRequest(const TransferRequest& request);
