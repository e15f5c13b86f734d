// Asynchronous driver requests: DeviceIoControl bound to an OVERLAPPED record
// and a manual-reset event, polled, waited for, cancelled.

#include <new>

#include "platform/win32/DriverRequests.h"
#include "platform/win32/Win32DevicePlatform.h"
#include "platform/win32/Win32Records.h"

namespace {

// Blocks until the request bound to completion has ended, cancelling it first.
// CancelIo reaches only the calling thread's requests: the transfers are
// submitted and cancelled on the same (worker) thread.
void CancelAndWaitFor(HANDLE file, Win32Completion& completion) {
  CancelIo(file);
  DWORD moved = 0;
  GetOverlappedResult(file, &completion.overlapped, &moved, TRUE);
}

}  // namespace

DriverRequest Win32DevicePlatform::ToDriver(const TransferRequest& request) {
  return ToDriverRequest(request);
}

DriverRequest Win32DevicePlatform::ToDriver(
    const OpenTimeRequest& request, std::span<std::uint8_t, kOpenPrepareReplySize> prepareReply) {
  return ToDriverRequest(request, prepareReply);
}

CompletionToken Win32DevicePlatform::CreateCompletion() {
  auto* completion = new (std::nothrow) Win32Completion;
  if (completion == nullptr) return kNoCompletion;
  completion->event = UniqueHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!completion->event.Valid()) {
    delete completion;
    return kNoCompletion;
  }
  completion->overlapped.hEvent = completion->event.Get();
  ++liveCompletions_;
  return reinterpret_cast<CompletionToken>(completion);
}

SubmitResult Win32DevicePlatform::Submit(DeviceHandle handle, CompletionToken token,
                                         const TransferRequest& request) {
  Win32Completion* completion = ToCompletion(token);
  if (handle == kInvalidDeviceHandle || completion == nullptr) return SubmitResult::kRefused;
  // One request per record at a time: a record still in the driver's hands
  // must not be overwritten.
  if (completion->submitted && !HasOverlappedIoCompleted(&completion->overlapped)) {
    return SubmitResult::kRefused;
  }
  completion->overlapped = OVERLAPPED{};
  completion->overlapped.hEvent = completion->event.Get();
  completion->file = ToFileHandle(handle);
  completion->submitted = false;
  // The block lives in the record: the driver may read it after the submission.
  completion->driver = ToDriver(request);
  DriverRequest& driver = completion->driver;

  if (DeviceIoControl(completion->file, driver.code, driver.input.data(), driver.inputLength,
                      driver.output, driver.outputLength, nullptr, &completion->overlapped)) {
    completion->submitted = true;
    return SubmitResult::kCompletedAtOnce;
  }
  if (GetLastError() == ERROR_IO_PENDING) {
    completion->submitted = true;
    return SubmitResult::kPending;
  }
  return SubmitResult::kRefused;
}

WaitResult Win32DevicePlatform::Wait(CompletionToken token, std::uint32_t timeoutMs) {
  Win32Completion* completion = ToCompletion(token);
  if (completion == nullptr) return WaitResult::kFailed;
  switch (WaitForSingleObject(completion->event.Get(), timeoutMs)) {
    case WAIT_OBJECT_0:
      return WaitResult::kSignalled;
    case WAIT_TIMEOUT:
      return WaitResult::kTimedOut;
    default:
      return WaitResult::kFailed;
  }
}

CompletionState Win32DevicePlatform::ReadCompletion(DeviceHandle handle, CompletionToken token,
                                                    std::uint32_t* bytes) {
  Win32Completion* completion = ToCompletion(token);
  // A record that never reached the driver holds no outcome to read.
  if (handle == kInvalidDeviceHandle || completion == nullptr || !completion->submitted) {
    return CompletionState::kFailed;
  }
  DWORD moved = 0;
  if (GetOverlappedResult(ToFileHandle(handle), &completion->overlapped, &moved, FALSE)) {
    if (bytes != nullptr) *bytes = moved;
    return CompletionState::kSucceeded;
  }
  return GetLastError() == ERROR_IO_INCOMPLETE ? CompletionState::kRunning
                                               : CompletionState::kFailed;
}

void Win32DevicePlatform::CancelAndWait(DeviceHandle handle, CompletionToken token) {
  Win32Completion* completion = ToCompletion(token);
  if (handle == kInvalidDeviceHandle || completion == nullptr || !completion->submitted) return;
  CancelAndWaitFor(ToFileHandle(handle), *completion);
}

void Win32DevicePlatform::ReleaseCompletion(CompletionToken token) {
  Win32Completion* completion = ToCompletion(token);
  if (completion == nullptr) return;
  // Freeing a record the driver may still write to would corrupt the heap; a
  // caller that releases early gets its request cancelled and waited for.
  if (completion->submitted && !HasOverlappedIoCompleted(&completion->overlapped)) {
    CancelAndWaitFor(completion->file, *completion);
  }
  delete completion;  // closes the event
  --liveCompletions_;
}
