#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "bootloader/Requests.h"  // Processor
#include "platform/Clock.h"
#include "platform/DevicePlatform.h"  // SetupPacket

// The simulated device's USB identity (pid.codes test range).
inline constexpr std::uint16_t kSimVendorId = 0x1209;
inline constexpr std::uint16_t kSimProductId = 0x0001;
inline constexpr std::uint8_t kSimBulkOutEndpoint = 0x01;
inline constexpr std::uint8_t kSimBulkInEndpoint = 0x81;  // described, never used

// A model of the bootloader firmware: the peer that answers the vendor requests
// and takes flash data on the bulk pipe. One model serves both the simulated
// driver (sim/SimPlatform) and the emulated USB device of the libusb tests, so
// the two see the same device. It knows nothing of drivers or request blocks.
// Thread-safe: every public operation takes the model's lock (the emulated USB
// device calls it from umockdev's thread).
//
// Behaviour, request by request (anything else is stalled, never a crash):
//   reqDetailsStart 0x10 OUT, no data    arms reqDetailsRead (stays armed)
//   reqDetailsRead  0x90 IN, 128 bytes   the identity record; stalled until armed
//   reqConnect      0x50 OUT, no data    records wValue as the connection number
//   reqEraseDsp     0x4D / reqEraseUi 0x7E OUT, no data
//                                        starts the erase: the target's flash reads
//                                        0xFF from then on; it is "finished" after
//                                        EraseBehaviour::durationMs of the clock
//   reqEraseStatusDsp 0xDD IN, 32 bytes  stalls while the erase runs (and when no
//                                        erase was started); then byte 0 = dspStatus
//   reqEraseStatusUi  0xEE IN, 32 bytes  while running: byte 0 = uiBusyByte; then
//                                        byte 0 = 0x22, byte 1 = uiStatus; stalls
//                                        when no erase was started
//   reqBlockAddressDsp 0x52 / reqBlockAddressUi 0x53 OUT, 8 bytes
//                                        places the block last taken on the bulk pipe
//                                        at the big-endian address (bytes 0-3) of that
//                                        processor's flash. Stalled: no block pending,
//                                        the block would not fit the flash, or the
//                                        target's erase is still running.
//   reqRestart      0x51 OUT, no data    counts the restart, forgets the connection,
//                                        the armed details and any pending block
// Stalled too: a data stage where none belongs, a wrong direction for a request
// with a data stage (0x40 OUT, 0xC0 IN), wIndex not 0, an OUT data stage of the
// wrong length, an IN request shorter than its reply. An IN request longer than
// its reply gets the reply (a short transfer). A request without a data stage is
// taken with either vendor direction: nothing travels either way. Standard requests are answered as
// well (GET_DESCRIPTOR device, configuration, string; SET_CONFIGURATION), so an emulated USB device
// can route all of endpoint 0 here. Bulk OUT endpoint 0x01 takes exactly FlashBlockSize (512)
// bytes; any other endpoint or length is stalled. A second block before its address replaces the
// first.
class BootloaderFirmware {
 public:
  // Erase timing and outcome. Defaults are realistic so that a person trying the
  // utility sees the progress move (DSP ~3 s, UI ~4 s); tests set their own and
  // run on virtual time.
  struct EraseBehaviour {
    std::uint32_t durationMs = 3000;  // from the erase request to "finished"
    std::uint8_t dspStatus = 0x00;    // DSP: byte 0 of the finished reply (0x00 = success)
    std::uint8_t uiStatus = 0x34;     // UI: byte 1 of the finished reply (0x34 = success)
    // UI: byte 0 of the replies while the erase runs (anything but 0x22).
    std::uint8_t uiBusyByte = 0x11;
  };

  // Flash sizes of the application areas, from each processor's base address:
  // room for real images, which run to a megabyte.
  static constexpr std::uint32_t kDefaultDspFlashSize = 1024 * 1024;
  static constexpr std::uint32_t kDefaultUiFlashSize = 1024 * 1024;

  // Times are read from clock (the simulated device runs on the same clock as
  // the product, virtual in tests). Starts with the sample identity record, the
  // product string BootloaderId, DSP erase 3000 ms, UI erase
  // 4000 ms, both succeeding.
  explicit BootloaderFirmware(Clock& clock);

  // --- Identity ---------------------------------------------------------------
  // The sample identity record: hwVersion 0.2, dspBuild 1.2.3.4 kind 1,
  // serial A1B2C3, uiMarker present, uiBuild 2.0.1.7, uiDeviceId "T", deviceId
  // BootloaderId. All other bytes 0.
  static std::array<std::uint8_t, 128> SampleDetails();
  // The same record with the uiMarker bytes cleared (UI fields absent).
  static std::array<std::uint8_t, 128> DetailsWithoutUiMarker();
  // The sample record with another serial number (at most 8 characters kept;
  // empty: a record with no serial).
  static std::array<std::uint8_t, 128> DetailsWithSerial(const std::string& serial);
  void SetDetails(const std::array<std::uint8_t, 128>& record);
  std::array<std::uint8_t, 128> Details() const;

  // The USB product string (the description on platforms without a registry).
  void SetProductString(const std::string& product);
  std::string ProductString() const;

  // Device descriptor (18 bytes) and the whole configuration descriptor: one
  // vendor-specific interface (class 0xFF) with bulk OUT endpoint 0x01 and an
  // unused bulk IN endpoint 0x81; wTotalLength 32.
  std::vector<std::uint8_t> DeviceDescriptor() const;
  std::vector<std::uint8_t> ConfigurationDescriptor() const;
  // Replaces the configuration descriptor as sent (tests of odd wTotalLength
  // values; the bytes are sent as given, wTotalLength included).
  void SetConfigurationDescriptor(std::vector<std::uint8_t> descriptor);
  // String descriptor: index 0 the language list (0x0409), 1 manufacturer,
  // 2 product, 3 serial, UTF-16LE. Empty for any other index.
  std::vector<std::uint8_t> StringDescriptor(std::uint8_t index) const;

  void SetEraseBehaviour(Processor target, const EraseBehaviour& behaviour);
  EraseBehaviour GetEraseBehaviour(Processor target) const;
  void SetFlashSize(Processor target, std::uint32_t bytes);
  std::uint32_t FlashSize(Processor target) const;

  // --- Protocol ---------------------------------------------------------------
  // One control transfer on endpoint 0. OUT: data holds the data stage
  // (setup.wLength bytes). IN: data is the receiving buffer; up to data.size()
  // reply bytes are written and *transferred (may be null) is set. Returns false
  // when the firmware stalls the request (refused, or status not ready).
  bool Control(const SetupPacket& setup, std::span<std::uint8_t> data, std::size_t* transferred);

  // Flash data on a bulk OUT endpoint; held until the next block-address
  // request names where it belongs. Returns false to stall.
  bool BulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data);

  // --- What tests look at -----------------------------------------------------
  // The target's flash from its base address, as far as blocks were written
  // since the last erase; never-written bytes read 0xFF (erased flash).
  std::vector<std::uint8_t> Flash(Processor target) const;
  // Block addresses in the order their requests were accepted.
  std::vector<std::uint32_t> BlockAddresses(Processor target) const;
  int RestartCount() const;
  int ConnectCount() const;
  int EraseCount(Processor target) const;
  int StallCount() const;
  std::uint16_t LastConnectionNumber() const;
  // True while the target's erase has been started and not yet finished.
  bool EraseRunning(Processor target) const;

 private:
  struct ProcessorState {
    EraseBehaviour erase;
    bool eraseStarted = false;
    std::uint64_t eraseStartMs = 0;
    int eraseCount = 0;
    std::uint32_t base = 0;
    std::uint32_t flashSize = 0;
    // The area from its start up to behind the highest byte written since the
    // last erase; the rest reads 0xFF (erased) and takes no memory, so a device
    // made and never written costs nothing (the window makes one at start-up).
    std::vector<std::uint8_t> written;
    std::vector<std::uint32_t> addresses;
  };

  ProcessorState& Proc(Processor target) { return target == Processor::kDsp ? dsp_ : ui_; }
  const ProcessorState& Proc(Processor target) const {
    return target == Processor::kDsp ? dsp_ : ui_;
  }
  bool EraseRunningLocked(const ProcessorState& p) const;
  bool VendorLocked(const SetupPacket& setup, std::span<std::uint8_t> data, std::size_t* n);
  bool StandardLocked(const SetupPacket& setup, std::span<std::uint8_t> data, std::size_t* n);
  bool EraseStatusLocked(Processor target, std::span<std::uint8_t> data, std::size_t* n);
  bool PlaceBlockLocked(Processor target, std::span<const std::uint8_t> address);
  std::vector<std::uint8_t> StringDescriptorLocked(std::uint8_t index) const;

  mutable std::mutex mutex_;
  Clock& clock_;
  std::array<std::uint8_t, 128> details_{};
  std::string product_;
  std::vector<std::uint8_t> configuration_;
  bool detailsArmed_ = false;
  bool connected_ = false;
  std::uint16_t connection_ = 0;
  int connectCount_ = 0;
  int restartCount_ = 0;
  int stallCount_ = 0;
  bool blockPending_ = false;
  std::vector<std::uint8_t> pendingBlock_;
  ProcessorState dsp_;
  ProcessorState ui_;
};
