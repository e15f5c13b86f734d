#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/BootloaderDevice.h"
#include "platform/Clock.h"
#include "platform/DevicePlatform.h"
#include "sim/BootloaderFirmware.h"

// What the simulated driver can be told to do to a request.
enum class SimFault {
  kRefuseAtSubmit,       // Submit returns kRefused (SendRequest returns false)
  kCompleteAtOnce,       // Submit returns kCompletedAtOnce (carried out within the submission)
  kCompleteWithFailure,  // the request ends with a failure after its delay; the device sees nothing
  kShortReply,           // the request succeeds reporting one byte fewer than asked
                         // (IN: one byte fewer delivered; OUT: all sent, one fewer reported)
  kNeverComplete,        // the request stays running until cancelled
  kDeviceGone,           // the device is unplugged: this request ends with a failure and
                         // every later request on it is refused; it leaves the bus
  kDelay,                // the request completes after SimFaultRule::delayMs instead
  kWaitFails,            // Wait on the request fails outright (kFailed); it keeps running
                         // until cancelled
};

enum class SimRequestKind { kOpenPrepare, kGetDescriptor, kOpenFinish, kControl, kBulk };

// A fault applies to the first request(s) that match every given field.
struct SimFaultRule {
  SimFault fault;
  std::optional<std::size_t> requestIndex =
      std::nullopt;  // index in the transcript (0 = first request)
  std::optional<SimRequestKind> kind = std::nullopt;
  std::optional<std::uint8_t> bRequest = std::nullopt;  // control transfers: the SETUP bRequest
  int times = 1;              // how many matching requests it hits; -1 = all
  std::uint32_t delayMs = 0;  // kDelay only
  // Only the requests to the device at this path (several devices side by side).
  std::optional<std::string> path = std::nullopt;
  int skip = 0;  // matching requests let through before the first it hits
};

// One request the driver saw, in arrival order, as the typed request gave it.
struct SimTranscriptEntry {
  SimRequestKind kind = SimRequestKind::kOpenPrepare;
  std::uint8_t descriptorType = 0;  // kGetDescriptor: the type asked for
  SetupPacket setup;                // kControl: the SETUP packet
  std::uint8_t pipe = 0;            // kBulk: the pipe selector
  std::uint32_t length = 0;         // the span's size: reply capacity, data stage, bulk data
  bool buffer = false;              // the span had a buffer (non-null)
  std::vector<std::uint8_t> data;   // OUT data sent, or IN reply delivered
  bool asynchronous = false;        // Submit (true) or SendRequest (false)
  bool accepted = false;            // passed the driver's checks at submission
};

// One device on the simulated bus.
struct SimDeviceSpec {
  std::string description = BootloaderId;
  std::string path = "\\\\?\\sim#vela#0";
  bool opens = true;                          // OpenPath succeeds
  OpenFailure refusal = OpenFailure::kOther;  // why OpenPath fails when it does not open
  bool hasInterface = true;                   // the candidate offers a path (empty path otherwise)
  bool descriptionReadable = true;            // the candidate's description can be read
  std::shared_ptr<BootloaderFirmware> firmware;  // created when null
};

// The simulated driver in front of the simulated bootloader firmware: a
// realisation of the device seam.
//
// Driver behaviour:
// - Discovery lists the devices added (and not gone) under BootloaderInterfaceClass
//   only; any other class gives an empty list.
// - The five typed requests. A malformed one is refused at submission (recorded in
//   the transcript with accepted false): descriptor type not 1 or 2 or an empty
//   reply span; control bmRequestType not 0x40/0xC0 or a data span whose size is
//   not wLength; bulk pipe selector not 1 or no data. A request on an unknown or
//   closed handle is refused too. A stall of the firmware ends the request with a
//   failure.
// - SendRequest carries the request out after the latency (sleeping on the clock).
//   Submit returns kPending; the request completes when the latency has passed on
//   the clock. The completion is carried out (firmware called, reply written into
//   the output buffer) the first time Wait, ReadCompletion or CancelAndWait sees
//   that its time has come, so nothing ever writes into a request's buffer after
//   CancelAndWait or ReleaseCompletion.
// - Wait(c, ms) sleeps on the clock min(ms, time left to completion) and reports
//   kSignalled or kTimedOut; on a completion with no request bound it times out.
// - CancelAndWait ends a running request with a failure (ERROR_OPERATION_ABORTED)
//   without touching its buffers; an ended request stays as it ended.
// - Close ends the handle's running requests with a failure.
// Thread-safe: one mutex guards the state; no lock is held while sleeping, so a
// test thread may inspect the platform while the worker waits in it.
class SimPlatform final : public DevicePlatform {
 public:
  // All timing runs on clock (the same clock the product uses; virtual in tests).
  explicit SimPlatform(Clock& clock);
  ~SimPlatform() override;
  SimPlatform(const SimPlatform&) = delete;
  SimPlatform& operator=(const SimPlatform&) = delete;

  // A bus with one bootloader device, the sample identity record, erase 3 s (DSP)
  // and 4 s (UI), 1 ms per transfer: the --simulate device.
  static std::unique_ptr<SimPlatform> MakeDemo(Clock& clock);

  // Adds a device at the end of the bus order; returns its index. Any thread,
  // also while requests run (a device plugged in at run time).
  std::size_t AddDevice(SimDeviceSpec spec);
  // Pulls the device out: it leaves the list, its running requests end with a
  // failure and every later request on its handles is refused. To plug it back
  // in, add it again (the same spec and firmware model make the same unit).
  void UnplugDevice(std::size_t device);
  BootloaderFirmware& Firmware(std::size_t device = 0);
  std::shared_ptr<BootloaderFirmware> FirmwarePtr(std::size_t device = 0);

  // Time from submission to completion for every request (default 1 ms).
  void SetRequestLatencyMs(std::uint32_t ms);
  // ListCandidates fails (nullopt) while set.
  void SetListFails(bool fails);
  // CreateCompletion fails (kNoCompletion) while set.
  void SetCompletionCreationFails(bool fails);
  void InjectFault(const SimFaultRule& rule);

  std::vector<SimTranscriptEntry> Transcript() const;
  void ClearTranscript();
  int OpenHandleCount() const;
  int LiveCompletionCount() const;
  int CreatedCompletionCount() const;  // CreateCompletion calls that succeeded
  int ListCount() const;               // ListCandidates calls so far
  int OpenCount() const;               // successful OpenPath calls so far
  int CloseCount() const;              // Close calls on open handles so far
  // Completions released, or handles closed, while their request was still
  // running: the transport must never leave a request in flight.
  int AbandonedRequestCount() const;
  // Running requests that CancelAndWait ended (one that had already ended is
  // not counted: it keeps its outcome).
  int CancelledRequestCount() const;

  // DevicePlatform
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

 private:
  struct Device {
    SimDeviceSpec spec;
    bool gone = false;
  };
  enum class RequestState { kRunning, kSucceeded, kFailed };
  // A request the driver holds between its submission and its end.
  struct Request {
    std::size_t entry = 0;  // transcript index
    DeviceHandle handle = kInvalidDeviceHandle;
    SimRequestKind kind = SimRequestKind::kOpenPrepare;
    std::uint8_t descriptorType = 0;
    SetupPacket setup;
    // The request's span: written for a reply, only read otherwise.
    std::uint8_t* out = nullptr;
    const std::uint8_t* outData = nullptr;
    std::uint32_t length = 0;
    std::optional<SimFault> fault;
    bool never = false;
    bool waitFails = false;
    std::uint64_t dueMs = 0;
    RequestState state = RequestState::kRunning;
    std::uint32_t bytes = 0;
  };
  struct Completion {
    std::optional<Request> request;
  };

  std::optional<SimFault> TakeFaultLocked(std::size_t index, SimRequestKind kind,
                                          const std::string& path,
                                          std::optional<std::uint8_t> bRequest,
                                          std::uint32_t* delayMs);
  // Records the request in the transcript and fills r from it; true when the
  // driver's checks pass.
  bool AdmitLocked(const OpenTimeRequest& request, bool asynchronous, Request& r);
  bool AdmitLocked(const TransferRequest& request, Request& r);
  Device* DeviceOfHandleLocked(DeviceHandle handle);
  // Carries the request out against the firmware; sets state and bytes.
  void ExecuteLocked(Request& request);
  void MaybeCompleteLocked(Request& request);

  mutable std::mutex mutex_;
  Clock& clock_;
  std::vector<Device> devices_;
  std::uint32_t latencyMs_ = 1;
  bool listFails_ = false;
  bool completionFails_ = false;
  int completionsCreated_ = 0;
  std::vector<SimFaultRule> faults_;
  std::vector<SimTranscriptEntry> transcript_;
  int listCount_ = 0;
  std::map<DeviceHandle, std::size_t> handles_;  // handle -> device index
  DeviceHandle nextHandle_ = 0x100;
  std::map<CompletionToken, Completion> completions_;
  CompletionToken nextCompletion_ = 1;
  int openCount_ = 0;
  int closeCount_ = 0;
  int abandoned_ = 0;
  int cancelled_ = 0;
};
