#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/Clock.h"

// The 8-byte USB SETUP packet of a control transfer, decoded.
struct SetupPacket {
  std::uint8_t bmRequestType = 0;
  std::uint8_t bRequest = 0;
  std::uint16_t wValue = 0;
  std::uint16_t wIndex = 0;
  std::uint16_t wLength = 0;
};

enum class FlashTarget { kDsp, kUi };

// A model of the bootloader firmware: the peer that answers the vendor requests
// and takes flash data on the bulk pipe. One model serves both the simulated
// driver (sim/SimPlatform) and the emulated USB device of the libusb tests, so
// the two see the same device. Thread-safe: every public operation takes the
// model's lock (the emulated USB device calls it from umockdev's thread).
class BootloaderFirmware {
 public:
  // Erase timing and outcome. Defaults are realistic so that a person trying the
  // utility sees the progress move; tests set their own and run on virtual time.
  struct EraseBehaviour {
    std::uint32_t durationMs;  // from the erase request to "finished"
    std::uint8_t dspStatus = 0x00;  // DSP: byte 0 of the finished reply (0x00 = success)
    std::uint8_t uiStatus = 0x34;   // UI: byte 1 of the finished reply (0x34 = success)
    // UI: byte 0 of the replies while the erase runs (anything but 0x22).
    std::uint8_t uiBusyByte = 0x11;
  };

  explicit BootloaderFirmware(Clock& clock);

  // --- Identity ---------------------------------------------------------------
  // The record of the worked example: hwVersion 0.2, dspBuild 1.2.3.4 kind 1,
  // serial A1B2C3, uiMarker present, uiBuild 2.0.1.7, uiDeviceId "T", deviceId
  // BootloaderId.
  static std::array<std::uint8_t, 128> WorkedExampleDetails();
  void SetDetails(const std::array<std::uint8_t, 128>& record);
  std::array<std::uint8_t, 128> Details() const;

  // The USB product string (the description on platforms without a registry).
  void SetProductString(const std::string& product);
  std::string ProductString() const;

  // Device descriptor (18 bytes) and the whole configuration descriptor: one
  // vendor-specific interface (class 0xFF) with bulk OUT endpoint 0x01.
  std::vector<std::uint8_t> DeviceDescriptor() const;
  std::vector<std::uint8_t> ConfigurationDescriptor() const;

  void SetEraseBehaviour(FlashTarget target, const EraseBehaviour& behaviour);

  // --- Protocol ---------------------------------------------------------------
  // One control transfer on endpoint 0. OUT: data holds the data stage. IN: up
  // to data.size() reply bytes are written and *transferred is set. Returns
  // false when the firmware stalls the request (refused, or status not ready).
  bool Control(const SetupPacket& setup, std::span<std::uint8_t> data, std::size_t* transferred);

  // Flash data on a bulk OUT endpoint; held until the next block-address
  // request names where it belongs. Returns false to stall.
  bool BulkOut(std::uint8_t endpoint, std::span<const std::uint8_t> data);

  // --- What tests look at -----------------------------------------------------
  // The target's flash from its base address, as far as blocks were written;
  // never-written bytes read 0xFF (erased flash).
  std::vector<std::uint8_t> Flash(FlashTarget target) const;
  // Block addresses in the order their requests arrived.
  std::vector<std::uint32_t> BlockAddresses(FlashTarget target) const;
  int RestartCount() const;
  int ConnectCount() const;
  std::uint16_t LastConnectionNumber() const;

 private:
  mutable std::mutex mutex_;
  Clock& clock_;
  // Further state (record, erase state, pending bulk block, flash) follows here.
};
