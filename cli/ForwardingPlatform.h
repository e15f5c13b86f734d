#pragma once

#include <utility>

#include "platform/DevicePlatform.h"

// A realisation of the seam that hands every operation to another one: the
// base of the command line's wrappers (the log of the requests, the tests'
// probes), which override what they change.
class ForwardingPlatform : public DevicePlatform {
 public:
  explicit ForwardingPlatform(DevicePlatform& inner) : inner_(inner) {}

  std::optional<std::vector<DeviceCandidate>> ListCandidates(const InterfaceClassId& cls) override {
    return inner_.ListCandidates(cls);
  }
  std::unique_ptr<BusWatch> WatchBus(std::function<void()> changed) override {
    return inner_.WatchBus(std::move(changed));
  }
  OpenResult OpenPath(const std::string& path) override { return inner_.OpenPath(path); }
  bool SendRequest(DeviceHandle handle, const OpenTimeRequest& request) override {
    return inner_.SendRequest(handle, request);
  }
  void Close(DeviceHandle handle) override { inner_.Close(handle); }
  CompletionToken CreateCompletion() override { return inner_.CreateCompletion(); }
  SubmitResult Submit(DeviceHandle handle, CompletionToken completion,
                      const TransferRequest& request) override {
    return inner_.Submit(handle, completion, request);
  }
  WaitResult Wait(CompletionToken completion, std::uint32_t timeoutMs) override {
    return inner_.Wait(completion, timeoutMs);
  }
  CompletionState ReadCompletion(DeviceHandle handle, CompletionToken completion,
                                 std::uint32_t* bytes) override {
    return inner_.ReadCompletion(handle, completion, bytes);
  }
  void CancelAndWait(DeviceHandle handle, CompletionToken completion) override {
    inner_.CancelAndWait(handle, completion);
  }
  void ReleaseCompletion(CompletionToken completion) override {
    inner_.ReleaseCompletion(completion);
  }

 protected:
  DevicePlatform& Inner() { return inner_; }

 private:
  DevicePlatform& inner_;
};

// Installs a wrapper of the active platform for a scope, and the platform it
// wrapped again at its end.
template <typename Wrapper>
class ScopedWrapper {
 public:
  template <typename... Args>
  explicit ScopedWrapper(Args&&... args)
      : inner_(ActivePlatform()), wrapper_(inner_, std::forward<Args>(args)...) {
    SetActivePlatform(&wrapper_);
  }
  ~ScopedWrapper() { SetActivePlatform(&inner_); }
  ScopedWrapper(const ScopedWrapper&) = delete;
  ScopedWrapper& operator=(const ScopedWrapper&) = delete;

  Wrapper& Get() { return wrapper_; }

 private:
  DevicePlatform& inner_;
  Wrapper wrapper_;
};
