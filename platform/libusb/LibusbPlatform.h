#pragma once

#include <memory>
#include <string>

#include "platform/DevicePlatform.h"

// The device seam realised in user space with libusb, for hosts where no kernel
// driver of ours serves the device: this class does what the driver would.
//
// Listing: the present USB devices with a vendor-specific interface (class
// 0xFF) that has a bulk OUT endpoint stand in for the devices published under
// the driver's interface class, so the class identifier passed in is not
// looked at. Order: bus, then port path. Description: the USB product string.
// Interface path: "usb:<bus>-<port path>", e.g. "usb:1-1.4".
//
// Driver requests (the control code names what to do):
//   IoctlOpenPrepare      detach a bound kernel driver from the vendor
//                         interface, make configuration 1 the active one
//   IoctlGetDescriptor    GET_DESCRIPTOR (device 1 / configuration 2) into the
//                         output buffer, at most its capacity
//   IoctlOpenFinish       claim the vendor interface
//   IoctlControlTransfer  control transfer: bytes 1-8 of the request block are
//                         the SETUP packet, the output buffer the data stage
//   IoctlBulkWrite        bulk OUT transfer of the output buffer on the n-th
//                         bulk OUT endpoint of the interface (n = pipe selector)
// A submitted request is one libusb_transfer; waits run libusb's event
// handling with a time limit (real time: libusb knows no other clock).
//
// Not thread-safe beyond what the seam asks: one thread (the worker) makes the
// calls, one transfer at a time. LastPermissionProblem may be read from any
// thread.
class LibusbPlatform final : public DevicePlatform {
 public:
  enum class Description {
    kPlatformDefault,  // Linux: the kernel's sysfs record; elsewhere: the device
    kDeviceRegistry,   // sysfs `product` through libudev (Linux only)
    kStringDescriptor  // the product string descriptor, read from the device
  };

  explicit LibusbPlatform(Description description = Description::kPlatformDefault);
  ~LibusbPlatform() override;
  LibusbPlatform(const LibusbPlatform&) = delete;
  LibusbPlatform& operator=(const LibusbPlatform&) = delete;

  // False when libusb could not be initialised; every list is then missing.
  bool Available() const;

  // When the latest discovery passed over a candidate device because it could
  // not be opened for lack of permission: a text for a person, naming the
  // device and the udev rule that grants access. Empty otherwise. Discovery
  // itself writes nothing; front ends show this after a job that failed.
  std::string LastPermissionProblem() const;

  // For tests: what is open right now.
  int OpenHandleCount() const;
  int LiveCompletionCount() const;
  int TransfersInFlight() const;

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

  // The interface detail record: a 4-byte little-endian size field holding the
  // size of the fixed part (4), then the zero-terminated path.
  static constexpr std::uint32_t kDetailFixedSize = 4;

  // The rule file the repository ships (installed into lib/udev/rules.d).
  static constexpr const char* kUdevRuleName = "70-vela-bootloader.rules";

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
