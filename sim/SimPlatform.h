#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/DevicePlatform.h"
#include "sim/BootloaderFirmware.h"

// What the simulated driver can be told to do to a request.
enum class SimFault {
  kRefuseAtSubmit,       // Submit returns kRefused (SendRequest returns false)
  kCompleteAtOnce,       // Submit returns kCompletedAtOnce (success, data moved)
  kCompleteWithFailure,  // the request ends with a failure after its delay
  kShortReply,           // the request succeeds with one byte fewer than asked
  kNeverComplete,        // the request stays running until cancelled
  kDeviceGone,           // the device is unplugged: this and every later request fails
};

enum class SimRequestKind { kOpenPrepare, kGetDescriptor, kOpenFinish, kControl, kBulk };

// A fault applies to the first request(s) that match every given field.
struct SimFaultRule {
  SimFault fault;
  std::optional<std::size_t> requestIndex;  // index in the transcript (0 = first request)
  std::optional<SimRequestKind> kind;
  std::optional<std::uint8_t> bRequest;  // control transfers: the SETUP bRequest
  int times = 1;                         // how many matching requests it hits; -1 = all
};

// One request the driver saw, in arrival order.
struct SimTranscriptEntry {
  std::uint32_t code = 0;                  // driver control code
  std::vector<std::uint8_t> requestBlock;  // the input bytes
  std::vector<std::uint8_t> data;          // OUT data sent, or IN reply delivered
  std::uint32_t outLength = 0;             // output buffer length / capacity given
};

// One device on the simulated bus.
struct SimDeviceSpec {
  std::string description = "Vela bootloader, ORBIS 2014";
  std::string path = "\\\\?\\sim#vela#0";
  bool opens = true;
  bool hasInterface = true;
  std::shared_ptr<BootloaderFirmware> firmware;  // created when null
};

// The simulated driver in front of the simulated bootloader firmware: a
// realisation of the device seam. Requests complete asynchronously after a
// configurable delay on the given clock.
class SimPlatform final : public DevicePlatform {
 public:
  explicit SimPlatform(Clock& clock);
  ~SimPlatform() override;

  // A bus with one bootloader device, realistic timing (the --simulate device).
  static std::unique_ptr<SimPlatform> MakeDemo(Clock& clock);

  std::size_t AddDevice(SimDeviceSpec spec);
  BootloaderFirmware& Firmware(std::size_t device = 0);

  // Time from submission to completion for every request (default 1 ms).
  void SetRequestLatencyMs(std::uint32_t ms);
  void InjectFault(const SimFaultRule& rule);

  std::vector<SimTranscriptEntry> Transcript() const;
  int OpenHandleCount() const;
  int LiveCompletionCount() const;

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
  // The implementation's state follows here (sim/SimPlatform.cpp).
};
