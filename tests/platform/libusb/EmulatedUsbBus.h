#pragma once

#include <umockdev.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/BootloaderFirmware.h"

// A USB device emulated by umockdev for the libusb realisation's tests: an
// ioctl handler answers the usbdevfs requests libusb sends to the device node,
// and behind it sits the same bootloader firmware model as in the simulator.
// Standard requests (descriptors, configuration) are answered here from the
// firmware's descriptors; vendor requests and bulk data go to the firmware.
//
// The handler runs on umockdev's thread while libusb's caller waits in
// ioctl(): it never blocks, and everything it shares is under mutex_.
class EmulatedUsbDevice {
 public:
  EmulatedUsbDevice(UMockdevTestbed* testbed, std::vector<std::uint8_t> ports, std::uint8_t devnum,
                    std::shared_ptr<BootloaderFirmware> firmware);
  ~EmulatedUsbDevice();
  EmulatedUsbDevice(const EmulatedUsbDevice&) = delete;
  EmulatedUsbDevice& operator=(const EmulatedUsbDevice&) = delete;

  BootloaderFirmware& Firmware() { return *firmware_; }
  const std::string& SysPath() const { return sysPath_; }
  const std::string& Name() const { return name_; }  // "1-1.4"

  // --- Faults ---------------------------------------------------------------------
  // The next `times` vendor requests with this bRequest end in a stall.
  void StallVendorRequest(std::uint8_t bRequest, int times);
  // Bulk transfers from the index-th on (0 = the first) are taken and never
  // completed by the device; only a cancel ends them.
  void HoldBulkFrom(int index);
  // After `count` bulk transfers have completed, the device is pulled out while
  // the next one is in flight: it ends with "no device", as does everything
  // after it.
  void UnplugAfterBulk(int count);
  // Every answered URB becomes reapable only this long after its submission
  // (real time), as on a device that takes time over each request. 0: at once.
  void SetCompletionDelay(std::chrono::microseconds delay);
  // A kernel driver holds the vendor interface (as a generic driver might
  // after the device appears); claims fail while it does.
  void BindKernelDriver(const std::string& name);
  std::string KernelDriver() const;  // empty when none is bound
  // The node's mode lets nobody open it (as before a udev rule grants access).
  void DenyAccess();
  void AllowAccess();
  // The node's usbdevfs requests fail from now on as on an unplugged device.
  void Unplug();

  // The requests of the bootloader's own protocol: vendor control requests and
  // bulk OUT transfers, counted together from 0 in arrival order (standard
  // requests such as descriptor reads are not counted).
  enum class RequestFault {
    kStall,          // ends at once in a stall
    kNeverComplete,  // taken and never answered; only a cancel ends it
    kShortReply,     // IN: half the bytes asked for arrive; OUT: answered as usual
    kUnplug,         // the device is pulled out while it is in flight
  };
  struct ProtocolRequest {
    bool bulk = false;
    std::uint8_t bRequest = 0;  // vendor requests
    bool operator==(const ProtocolRequest&) const = default;
  };
  // The index-th protocol request fails so (one fault per device).
  void FailRequest(int index, RequestFault fault);
  // The protocol requests that reached the device, in order.
  std::vector<ProtocolRequest> ProtocolRequests() const;

  // --- What tests look at ---------------------------------------------------------
  int OpenDescriptors() const;  // this process's file descriptors open on the node now
  int OpenCount() const;        // opens of the node so far
  int DiscardCount() const;     // URBs cancelled by the host
  int BulkCount() const;        // bulk OUT URBs submitted
  bool Claimed() const;         // the vendor interface is claimed now
  // The data stages of the vendor OUT requests with this bRequest that the
  // firmware accepted, in arrival order, as they came over the wire.
  std::vector<std::vector<std::uint8_t>> VendorOutData(std::uint8_t bRequest) const;
  bool Gone() const;

 private:
  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
  static void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer self);
  gboolean Handle(UMockdevIoctlClient* client);
  gboolean SubmitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  gboolean ReapUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  gboolean DiscardUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  // Fills in the URB's status and length; the buffer starts with the SETUP packet.
  void AnswerControl(void* urb);
  bool AnswerStandard(const SetupPacket& setup, std::uint8_t* data, std::size_t room,
                      std::size_t* transferred);
  void GoneLocked();
  // Applies the injected fault when this protocol request is the one; true
  // when the URB was dealt with.
  bool FaultLocked(UMockdevIoctlData* urbData, bool in);
  // Hands an answered URB on: reapable now, or after the completion delay.
  void FinishLocked(UMockdevIoctlData* urb);
  void RunDelays();
  // Keeps the node's FIFO writable exactly while a URB can be reaped, so that
  // libusb's poll() sleeps instead of spinning on a regular file.
  void UpdateReadinessLocked();

  UMockdevTestbed* testbed_;
  std::shared_ptr<BootloaderFirmware> firmware_;
  std::string name_;
  std::string sysPath_;
  std::string devNode_;
  std::string nodeFile_;  // the node inside the testbed
  UMockdevIoctlBase* handler_ = nullptr;
  int fifo_ = -1;

  mutable std::mutex mutex_;
  std::deque<UMockdevIoctlData*> pending_;  // held by the device until cancelled
  std::deque<UMockdevIoctlData*> done_;     // ready to be reaped
  std::vector<std::pair<std::uint8_t, int>> stalls_;
  int holdBulkFrom_ = -1;
  int unplugAfterBulk_ = -1;
  int bulkCount_ = 0;
  int bulkCompleted_ = 0;
  int discards_ = 0;
  int opens_ = 0;
  bool gone_ = false;
  std::string driver_;
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> vendorOut_;
  std::string unboundDriver_;
  bool claimed_ = false;
  std::vector<ProtocolRequest> protocol_;
  int faultIndex_ = -1;
  RequestFault fault_ = RequestFault::kStall;

  std::chrono::microseconds delay_{0};
  std::deque<std::pair<std::chrono::steady_clock::time_point, UMockdevIoctlData*>> delayed_;
  std::condition_variable delayWake_;
  bool stopping_ = false;
  std::thread delayThread_;
};

// The testbed: an emulated sysfs and /dev in which the devices live. Create it
// before libusb is initialised (libusb reads the bus once at start and then
// follows uevents). Needs the process to run under libumockdev-preload.
class EmulatedUsbBus {
 public:
  EmulatedUsbBus();
  ~EmulatedUsbBus();
  EmulatedUsbBus(const EmulatedUsbBus&) = delete;
  EmulatedUsbBus& operator=(const EmulatedUsbBus&) = delete;

  // True when the process runs under the preload (otherwise nothing works).
  static bool InMockEnvironment();

  // A bootloader device on bus 1 at the given port path ({1, 4} is "1-1.4"),
  // hubs above it added as needed. The description it reports is the
  // firmware's product string.
  EmulatedUsbDevice& AddDevice(std::vector<std::uint8_t> ports,
                               std::shared_ptr<BootloaderFirmware> firmware);
  // Removes the device from the emulated sysfs (as after an unplug).
  void Remove(EmulatedUsbDevice& device);

 private:
  void AddHub(const std::vector<std::uint8_t>& ports);

  UMockdevTestbed* testbed_ = nullptr;
  std::vector<std::vector<std::uint8_t>> hubs_;
  std::vector<std::unique_ptr<EmulatedUsbDevice>> devices_;
  std::uint8_t nextDevnum_ = 2;
};

// The sample bootloader as the jobs' tests meet it: the sample identity record,
// the bootloader's product string, erases that finish at once.
std::shared_ptr<BootloaderFirmware> QuickSampleFirmware(Clock& clock);
