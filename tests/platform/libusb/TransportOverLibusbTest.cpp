// The transport logic (discovery, the open-time sequence, the transfers and
// their result codes) running on the libusb realisation against emulated
// devices: what the product does on Linux, short of the jobs.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bootloader/Requests.h"
#include "platform/RealPlatform.h"
#include "platform/libusb/LibusbPlatform.h"
#include "tests/platform/libusb/EmulatedUsbBus.h"
#include "tests/platform/libusb/UserFileAccess.h"
#include "tests/support/VirtualClock.h"
#include "transport/Discovery.h"
#include "transport/Transfers.h"

namespace {

// Drives the transport functions, which find the platform through the active platform pointer and
// not through an argument. A test adds devices, calls Start() to create and install a platform,
// opens with OpenBootloader and then sends requests through the handle. Results are checked on
// both sides: the return codes and handle counts of the product, and what the emulated device or
// its firmware saw. The handle must be closed before the platform is replaced or torn down.
class TransportOverLibusbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EmulatedUsbBus::InMockEnvironment()) << "run under libumockdev-preload.so.0";
  }
  void TearDown() override {
    // Uninstalled first, so that the active pointer does not outlast the platform freed on the
    // next line.
    SetActivePlatform(nullptr);
    platform_.reset();
  }

  std::shared_ptr<BootloaderFirmware> Firmware(const std::string& product = BootloaderId) {
    auto firmware = std::make_shared<BootloaderFirmware>(clock_);
    firmware->SetProductString(product);
    return firmware;
  }

  // May be called again within a test. The earlier platform is then destroyed, so references to it
  // must not be used any more.
  LibusbPlatform& Start() {
    platform_ = std::make_unique<LibusbPlatform>();
    SetActivePlatform(platform_.get());
    return *platform_;
  }

  // The umockdev handler learns of a closed node on its own thread.
  static bool EventuallyClosed(const EmulatedUsbDevice& device) {
    // Checks up to 200 times with 5 ms between, about 1 s, and returns as soon as the count is
    // zero. Reading the count once right after a close could still see the old descriptor.
    for (int i = 0; i < 200 && device.OpenDescriptors() != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return device.OpenDescriptors() == 0;
  }

  VirtualClock clock_;
  ScopedActiveClock activeClock_{clock_};
  EmulatedUsbBus bus_;
  std::unique_ptr<LibusbPlatform> platform_;
};

TEST_F(TransportOverLibusbTest, OneMatchingDeviceIsFoundAndOpened) {
  EmulatedUsbDevice& device = bus_.AddDevice({1, 4}, Firmware());
  LibusbPlatform& platform = Start();
  DeviceHandle handle = kInvalidDeviceHandle;
  // OpenBootloader returns 0 with a handle, or 1 with the handle left invalid when no device could
  // be used.
  ASSERT_EQ(OpenBootloader(handle), 0);
  EXPECT_NE(handle, kInvalidDeviceHandle);
  EXPECT_EQ(device.OpenDescriptors(), 1);
  CloseDevice(handle);
  EXPECT_EQ(platform.OpenHandleCount(), 0);
  EXPECT_TRUE(EventuallyClosed(device));
}

TEST_F(TransportOverLibusbTest, NoDeviceOnTheBusIsNotFound) {
  Start();
  DeviceHandle handle = kInvalidDeviceHandle;
  EXPECT_EQ(OpenBootloader(handle), 1);
  EXPECT_EQ(handle, kInvalidDeviceHandle);
}

TEST_F(TransportOverLibusbTest, OtherProductStringsAndOtherLetterCaseArePassedOver) {
  EmulatedUsbDevice& other = bus_.AddDevice({1}, Firmware("Some other vendor device"));
  EmulatedUsbDevice& lower = bus_.AddDevice({2}, Firmware("vela bootloader, orbis 2014"));
  EmulatedUsbDevice& upper = bus_.AddDevice({3}, Firmware("VELA BOOTLOADER, ORBIS 2014"));
  std::string trailingBlank = BootloaderId;  // appended: g++ 12 warns on "string&& + literal"
  trailingBlank += ' ';
  EmulatedUsbDevice& blank = bus_.AddDevice({4}, Firmware(trailingBlank));
  LibusbPlatform& platform = Start();
  DeviceHandle handle = kInvalidDeviceHandle;
  EXPECT_EQ(OpenBootloader(handle), 1);
  EXPECT_EQ(handle, kInvalidDeviceHandle);
  for (const EmulatedUsbDevice* d : {&other, &lower, &upper, &blank}) {
    // Passing over a device must not touch it: the product string from the listing decides, and a
    // device that does not match is not opened even briefly.
    EXPECT_EQ(d->OpenCount(), 0) << d->Name();
  }
  EXPECT_EQ(platform.OpenHandleCount(), 0);

  EmulatedUsbDevice& real = bus_.AddDevice({5}, Firmware());
  Start();  // a fresh start sees the new device
  ASSERT_EQ(OpenBootloader(handle), 0);
  EXPECT_EQ(real.OpenDescriptors(), 1);
  CloseDevice(handle);
}

TEST_F(TransportOverLibusbTest, OfTwoMatchingDevicesTheFirstInOrderIsUsed) {
  // Added in reverse: the order is the bus's, not the order of arrival.
  EmulatedUsbDevice& second = bus_.AddDevice({2}, Firmware());
  // Ports are compared from the root outwards, so {1, 3} comes before {2} although it is the
  // longer path and was added last.
  EmulatedUsbDevice& first = bus_.AddDevice({1, 3}, Firmware());
  Start();
  DeviceHandle handle = kInvalidDeviceHandle;
  ASSERT_EQ(OpenBootloader(handle), 0);
  EXPECT_EQ(first.OpenDescriptors(), 1);
  // The search stops at the first device that opens, so the second match is left alone.
  EXPECT_EQ(second.OpenCount(), 0);
  CloseDevice(handle);
}

TEST_F(TransportOverLibusbTest, AMatchingDeviceThatCannotBeOpenedIsPassedOverAndNamed) {
  EmulatedUsbDevice& denied = bus_.AddDevice({1}, Firmware());
  EmulatedUsbDevice& open = bus_.AddDevice({2}, Firmware());
  denied.DenyAccess();
  Start();
  DeviceHandle handle = kInvalidDeviceHandle;
  {
    // Covers the whole search, as discovery meets the denied device and then goes on to the next
    // match in the same call.
    UserFileAccess asUser;
    ASSERT_EQ(OpenBootloader(handle), 0);
  }
  EXPECT_TRUE(EventuallyClosed(denied));
  EXPECT_EQ(open.OpenDescriptors(), 1);
  // The denied path is kept although the search went on to succeed with the other device.
  EXPECT_EQ(LastDeniedDevicePath(), "usb:1-1");
  // The blank after the path makes the match exact; without it "usb:1-10" or "usb:1-1.2" would
  // pass as well.
  EXPECT_NE(RealPlatformAccessHint(LastDeniedDevicePath()).find("usb:1-1 "), std::string::npos);
  CloseDevice(handle);
}

TEST_F(TransportOverLibusbTest, TheOnlyDeviceDeniedIsNotFoundButNamed) {
  bus_.AddDevice({1}, Firmware()).DenyAccess();
  Start();
  DeviceHandle handle = kInvalidDeviceHandle;
  {
    UserFileAccess asUser;
    // The code is the same 1 as for an empty bus. Only the remembered path tells the user that a
    // device is there but may not be opened.
    EXPECT_EQ(OpenBootloader(handle), 1);
  }
  EXPECT_EQ(handle, kInvalidDeviceHandle);
  EXPECT_NE(RealPlatformAccessHint(LastDeniedDevicePath()).find(LibusbPlatform::kUdevRuleName),
            std::string::npos);
}

TEST_F(TransportOverLibusbTest, VendorRequestsAndBulkBlocksReachTheFirmware) {
  auto firmware = Firmware();
  bus_.AddDevice({1}, firmware);
  Start();
  DeviceHandle handle = kInvalidDeviceHandle;
  ASSERT_EQ(OpenBootloader(handle), 0);
  // The last argument travels as the request's value: the firmware reports the same 0x2A17 as its
  // connection number.
  EXPECT_EQ(VendorWrite(handle, reqConnect, nullptr, 0, 0x2A17), kTransferOk);
  EXPECT_EQ(firmware->LastConnectionNumber(), 0x2A17);
  std::uint8_t details[kDeviceDetailsSize] = {};
  // The details are fetched in two steps, a start request without data and then the read.
  EXPECT_EQ(VendorWrite(handle, reqDetailsStart, nullptr, 0, 0), kTransferOk);
  EXPECT_EQ(VendorRead(handle, reqDetailsRead, details, kDeviceDetailsSize), kTransferOk);
  const auto expected = firmware->Details();
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), details));
  CloseDevice(handle);
}

TEST_F(TransportOverLibusbTest, AStalledRequestCompletesWithAFailure) {
  EmulatedUsbDevice& device = bus_.AddDevice({1}, Firmware());
  device.StallVendorRequest(reqEraseStatusDsp, 1);
  Start();
  DeviceHandle handle = kInvalidDeviceHandle;
  ASSERT_EQ(OpenBootloader(handle), 0);
  std::uint8_t status[kEraseStatusSize] = {};
  // A stall is an answer from a device that is still there, so the request was accepted and then
  // failed; kTransferRefused is for one that could not be submitted.
  EXPECT_EQ(VendorRead(handle, reqEraseStatusDsp, status, kEraseStatusSize), kTransferFailed);
  CloseDevice(handle);
}

TEST_F(TransportOverLibusbTest, TheBlockInFlightWhenTheDeviceIsPulledFailsAndTheNextIsRefused) {
  EmulatedUsbDevice& device = bus_.AddDevice({1}, Firmware());
  // Blocks one to three succeed, the fourth is in flight when the device goes and fails, and the
  // request after it is refused at submission.
  device.UnplugAfterBulk(3);
  LibusbPlatform& platform = Start();
  DeviceHandle handle = kInvalidDeviceHandle;
  ASSERT_EQ(OpenBootloader(handle), 0);
  std::vector<std::uint8_t> block(FlashBlockSize, 0x77);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(BulkWrite(handle, kFlashPipe, block.data(), FlashBlockSize), kTransferOk);
  }
  EXPECT_EQ(BulkWrite(handle, kFlashPipe, block.data(), FlashBlockSize), kTransferFailed);
  EXPECT_EQ(VendorWrite(handle, reqRestart, nullptr, 0, 0), kTransferRefused);
  EXPECT_EQ(platform.TransfersInFlight(), 0);
  CloseDevice(handle);
  EXPECT_EQ(platform.OpenHandleCount(), 0);
  // The transfer functions create their completions themselves, so they must release them on the
  // failed and refused paths too. A token left over would show here.
  EXPECT_EQ(platform.LiveCompletionCount(), 0);
  EXPECT_TRUE(EventuallyClosed(device));
}

}  // namespace
