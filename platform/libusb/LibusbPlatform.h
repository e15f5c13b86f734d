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
// Path: "usb:<bus>-<port path>", e.g. "usb:1-1.4". A DeviceHandle is a key
// (1, 2, ...) into this object's table of open libusb device handles.
//
// Typed requests, each straight onto libusb:
//   open-prepare    detach a bound kernel driver from the vendor interface,
//                   make configuration 1 the active one
//   get-descriptor  libusb_get_descriptor (device 1 / configuration 2), at most
//                   the reply span's size
//   open-finish     claim the vendor interface
//   control         an asynchronous control transfer of the SETUP packet and
//                   the data span
//   bulk-out        an asynchronous bulk OUT transfer of the data span on the
//                   n-th bulk OUT endpoint of the interface (n = pipe selector)
// A submitted request is one libusb_transfer; waits run libusb's event
// handling with a time limit (real time: libusb knows no other clock).
//
// Not thread-safe beyond what the seam asks: one thread (the worker) makes the
// calls, one transfer at a time.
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

  // For tests: what is open right now.
  int OpenHandleCount() const;
  int LiveCompletionCount() const;
  int TransfersInFlight() const;

  // Arrivals and departures from the udev monitor of USB devices (Linux);
  // nullptr elsewhere.
  std::unique_ptr<BusWatch> WatchBus(std::function<void()> changed) override;

  // DevicePlatform (without a libusb context every list is missing)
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

  // The rule file the repository ships (installed into lib/udev/rules.d).
  static constexpr const char* kUdevRuleName = "70-vela-bootloader.rules";

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
