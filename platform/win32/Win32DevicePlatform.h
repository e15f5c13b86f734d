#pragma once

#include <atomic>
#include <cstdint>

#include "platform/DevicePlatform.h"
#include "platform/win32/DriverRequests.h"

// The device seam on Windows: SetupAPI lists the driver's interfaces, the
// interface path is opened with CreateFileA for overlapped I/O, and every
// driver request is a DeviceIoControl bound to an event.
//
// It alone turns the seam's typed requests into the driver's control codes and
// request blocks (DriverRequests.h). A candidate's description is the registry's
// device description (SPDRP_DEVICEDESC), read by grow-and-retry; its path is the
// interface detail record's. A CompletionToken points at a heap object that owns
// the event and the OVERLAPPED record, so the record lives until the request has
// ended. A DeviceHandle is the file HANDLE itself (INVALID_HANDLE_VALUE is -1).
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

  // Completions created and not yet released.
  int LiveCompletionCount() const { return liveCompletions_.load(); }

  // Arrivals and departures of the bootloader's interface class
  // (CM_Register_Notification); nullptr where the system refuses it.
  std::unique_ptr<BusWatch> WatchBus(std::function<void()> changed) override;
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

 protected:
  // The driver request a typed request becomes (DriverRequests.h). Tests point
  // it at an object of their own (a pipe's control code) to run the real
  // overlapped paths without the driver.
  virtual DriverRequest ToDriver(const TransferRequest& request);
  virtual DriverRequest ToDriver(const OpenTimeRequest& request,
                                 std::span<std::uint8_t, kOpenPrepareReplySize> prepareReply);

 private:
  std::atomic<int> liveCompletions_{0};
};
