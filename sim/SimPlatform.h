#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

enum class SimRequestKind { kOpenPrepare, kGetDescriptor, kOpenFinish, kControl, kBulk, kOther };

// A fault applies to the first request(s) that match every given field.
struct SimFaultRule {
  SimFault fault;
  std::optional<std::size_t> requestIndex =
      std::nullopt;  // index in the transcript (0 = first request)
  std::optional<SimRequestKind> kind = std::nullopt;
  std::optional<std::uint8_t> bRequest = std::nullopt;  // control transfers: the SETUP bRequest
  int times = 1;              // how many matching requests it hits; -1 = all
  std::uint32_t delayMs = 0;  // kDelay only
};

// One request the driver saw, in arrival order.
struct SimTranscriptEntry {
  std::uint32_t code = 0;                  // driver control code
  std::vector<std::uint8_t> requestBlock;  // the input bytes
  std::vector<std::uint8_t> data;          // OUT data sent, or IN reply delivered
  std::uint32_t outLength = 0;             // output buffer length / capacity given
  bool outBuffer = false;                  // an output buffer was given (non-null)
  bool asynchronous = false;               // Submit (true) or SendRequest (false)
  bool accepted = false;                   // passed the driver's checks at submission
};

// One device on the simulated bus.
struct SimDeviceSpec {
  std::string description = "Vela bootloader, ORBIS 2014";
  std::string path = "\\\\?\\sim#vela#0";
  bool opens = true;                // OpenPath succeeds
  bool hasInterface = true;         // InterfaceAt finds the class's interface
  bool descriptionReadable = true;  // ReadDescription can read it (kFailed otherwise)
  // The registry reports and copies the text without its terminating zero (the
  // reader's zero-filled spare room must end the text).
  bool descriptionUnterminated = false;
  bool detailAvailable = true;  // InterfaceDetailSize / FetchInterfaceDetail succeed
  std::shared_ptr<BootloaderFirmware> firmware;  // created when null
};

// The simulated driver in front of the simulated bootloader firmware: a
// realisation of the device seam.
//
// Driver behaviour:
// - Discovery lists the devices added (and not gone) under BootloaderInterfaceClass
//   only; any other class gives an empty list. ReadDescription reports the size the
//   description needs (terminator included) and answers kBufferTooSmall whenever
//   the capacity offered is smaller, as the Windows registry read does, so the
//   first request of the grow-and-retry read always fails for lack of room. The
//   detail record is a 4-byte little-endian size field followed by the path.
// - The five control codes, with their input decoded byte by byte. A malformed
//   request is refused at submission (recorded in the transcript with accepted
//   false): wrong input length; open-prepare input not 00 01 or output capacity
//   under 2; descriptor type not 1 or 2 or no output capacity; open-finish with
//   input or output; control block lead byte not 0, bmRequestType not 0x40/0xC0,
//   wLength not equal to the output length, or data missing; bulk block lead byte
//   not 0, pipe selector not 1, or no data. A request on an unknown or closed
//   handle is refused too. A stall of the firmware ends the request with a failure.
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

  // Adds a device at the end of the bus order; returns its index.
  std::size_t AddDevice(SimDeviceSpec spec);
  BootloaderFirmware& Firmware(std::size_t device = 0);
  std::shared_ptr<BootloaderFirmware> FirmwarePtr(std::size_t device = 0);

  // Time from submission to completion for every request (default 1 ms).
  void SetRequestLatencyMs(std::uint32_t ms);
  // ListDevices fails (kNoDeviceList) while set.
  void SetListFails(bool fails);
  // CreateCompletion fails (kNoCompletion) while set.
  void SetCompletionCreationFails(bool fails);
  void InjectFault(const SimFaultRule& rule);

  std::vector<SimTranscriptEntry> Transcript() const;
  void ClearTranscript();
  // Capacities offered to ReadDescription, in call order (all devices).
  std::vector<std::uint32_t> DescriptionCapacities() const;
  int OpenHandleCount() const;
  int LiveCompletionCount() const;
  int CreatedCompletionCount() const;  // CreateCompletion calls that succeeded
  int LiveListCount() const;
  int OpenCount() const;   // successful OpenPath calls so far
  int CloseCount() const;  // Close calls on open handles so far
  // Completions released, or handles closed, while their request was still
  // running: the transport must never leave a request in flight.
  int AbandonedRequestCount() const;
  // Running requests that CancelAndWait ended (one that had already ended is
  // not counted: it keeps its outcome).
  int CancelledRequestCount() const;

  // DevicePlatform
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
  struct Device {
    SimDeviceSpec spec;
    bool gone = false;
  };
  enum class RequestState { kRunning, kSucceeded, kFailed };
  // A request the driver holds between its submission and its end.
  struct Request {
    std::size_t entry = 0;  // transcript index
    DeviceHandle handle = kInvalidDeviceHandle;
    std::uint32_t code = 0;
    std::vector<std::uint8_t> in;
    std::uint8_t* out = nullptr;
    std::uint32_t outLength = 0;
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
                                          std::optional<std::uint8_t> bRequest,
                                          std::uint32_t* delayMs);
  bool ValidLocked(std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                   const void* out, std::uint32_t outLength) const;
  Device* DeviceOfHandleLocked(DeviceHandle handle);
  // Carries the request out against the firmware; sets state and bytes.
  void ExecuteLocked(Request& request);
  void MaybeCompleteLocked(Request& request);
  std::vector<std::size_t>* ListLocked(DeviceListToken list);
  Device* ListedDeviceLocked(DeviceListToken list, std::uint32_t index);

  mutable std::mutex mutex_;
  Clock& clock_;
  std::vector<Device> devices_;
  std::uint32_t latencyMs_ = 1;
  bool listFails_ = false;
  bool completionFails_ = false;
  int completionsCreated_ = 0;
  std::vector<SimFaultRule> faults_;
  std::vector<SimTranscriptEntry> transcript_;
  std::vector<std::uint32_t> descriptionCapacities_;
  std::map<DeviceListToken, std::vector<std::size_t>> lists_;
  DeviceListToken nextList_ = 1;
  std::map<DeviceHandle, std::size_t> handles_;  // handle -> device index
  DeviceHandle nextHandle_ = 0x100;
  std::map<CompletionToken, Completion> completions_;
  CompletionToken nextCompletion_ = 1;
  int openCount_ = 0;
  int closeCount_ = 0;
  int abandoned_ = 0;
  int cancelled_ = 0;
};
