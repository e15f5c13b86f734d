// The seam's contract on the libusb realisation, against a device emulated by
// umockdev with the simulated firmware behind it.

#include "platform/BootloaderDevice.h"
#include "platform/libusb/LibusbPlatform.h"
#include "tests/platform/contract/SeamContract.h"
#include "tests/platform/libusb/EmulatedUsbBus.h"
#include "tests/support/VirtualClock.h"

namespace {

class LibusbRig final : public SeamRig {
 public:
  LibusbRig() {
    firmware_->SetProductString(BootloaderId);
    bus_.AddDevice({1}, firmware_);
    // The platform starts after the device is on the bus, as at program start.
    platform_ = std::make_unique<LibusbPlatform>();
  }
  DevicePlatform& Platform() override { return *platform_; }
  std::string DevicePath() override { return "usb:1-1"; }
  std::string AbsentPath() override { return "usb:1-9"; }
  BootloaderFirmware* Firmware() override { return firmware_.get(); }

 private:
  VirtualClock clock_;
  std::shared_ptr<BootloaderFirmware> firmware_ = std::make_shared<BootloaderFirmware>(clock_);
  EmulatedUsbBus bus_;
  std::unique_ptr<LibusbPlatform> platform_;
};

const SeamRealisation kLibusb{"Libusb", [] { return std::make_unique<LibusbRig>(); }};

INSTANTIATE_TEST_SUITE_P(Libusb, SeamContractTest, ::testing::Values(kLibusb), SeamRealisationName);
INSTANTIATE_TEST_SUITE_P(Libusb, SeamDeviceContractTest, ::testing::Values(kLibusb),
                         SeamRealisationName);

}  // namespace
