// The libusb realisation at the seam: what it lists, how it names and opens a
// device, and how each driver request becomes USB traffic on an emulated device.
#include "platform/libusb/LibusbPlatform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bootloader/Requests.h"
#include "tests/platform/libusb/EmulatedUsbBus.h"
#include "tests/platform/libusb/UserFileAccess.h"
#include "tests/support/VirtualClock.h"
#include "transport/ControlCodes.h"
#include "transport/Discovery.h"

// The description source by name, in test names and listings. PrintTo sits at
// global scope beside LibusbPlatform, where GoogleTest's lookup finds it.
static const char* DescriptionName(LibusbPlatform::Description d) {
  switch (d) {
    case LibusbPlatform::Description::kPlatformDefault:
      return "PlatformDefault";
    case LibusbPlatform::Description::kDeviceRegistry:
      return "DeviceRegistry";
    case LibusbPlatform::Description::kStringDescriptor:
      return "StringDescriptor";
  }
  return "Unknown";
}

static void PrintTo(LibusbPlatform::Description d, std::ostream* os) {
  *os << DescriptionName(d);
}

namespace {

class LibusbPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EmulatedUsbBus::InMockEnvironment()) << "run under libumockdev-preload.so.0";
  }

  std::shared_ptr<BootloaderFirmware> Firmware(const std::string& product = BootloaderId) {
    auto firmware = std::make_shared<BootloaderFirmware>(clock_);
    firmware->SetProductString(product);
    return firmware;
  }

  // The platform starts after the devices are on the bus, as at program start.
  LibusbPlatform& Platform(
      LibusbPlatform::Description description = LibusbPlatform::Description::kPlatformDefault) {
    platform_ = std::make_unique<LibusbPlatform>(description);
    EXPECT_TRUE(platform_->Available());
    return *platform_;
  }

  struct Listed {
    std::string description;  // "<unreadable>" when it cannot be read
    std::string path;
  };

  // Walks the list as discovery does, description by grow-and-retry.
  std::vector<Listed> Walk(LibusbPlatform& platform) {
    std::vector<Listed> found;
    const DeviceListToken list = platform.ListDevices(BootloaderInterfaceClass);
    EXPECT_NE(list, kNoDeviceList);
    for (std::uint32_t i = 0; platform.DeviceAt(list, i); ++i) {
      Listed entry;
      std::uint32_t required = 0;
      DescriptionRead read = platform.ReadDescription(list, i, nullptr, 0, &required);
      if (read == DescriptionRead::kBufferTooSmall) {
        std::vector<char> text(2 * required, '\0');
        read = platform.ReadDescription(list, i, text.data(), required, &required);
        entry.description = read == DescriptionRead::kOk ? text.data() : "<too small>";
      } else {
        entry.description = "<unreadable>";
      }
      InterfaceToken iface = 0;
      if (platform.InterfaceAt(list, BootloaderInterfaceClass, i, &iface)) {
        const std::uint32_t size = platform.InterfaceDetailSize(list, iface);
        std::vector<std::uint8_t> record(size);
        const char* path = platform.FetchInterfaceDetail(list, iface, record.data(), size);
        if (path != nullptr) entry.path = path;
      }
      found.push_back(entry);
    }
    platform.ReleaseList(list);
    return found;
  }

  // Opens the path and runs the open-time requests; kInvalidDeviceHandle on a
  // failed step (the handle is closed again).
  DeviceHandle OpenAndPrepare(LibusbPlatform& platform, const std::string& path) {
    const DeviceHandle handle = platform.OpenPath(path.c_str());
    if (handle == kInvalidDeviceHandle) return handle;
    const std::uint8_t prepare[2] = {0x00, 0x01};
    std::uint8_t out[100] = {};
    const std::uint8_t finish = 0;
    if (!platform.SendRequest(handle, IoctlOpenPrepare, prepare, 2, out, 2, nullptr) ||
        !platform.SendRequest(handle, IoctlOpenFinish, &finish, 0, nullptr, 0, nullptr)) {
      platform.Close(handle);
      return kInvalidDeviceHandle;
    }
    return handle;
  }

  // One asynchronous request waited to its end; the completion's state.
  CompletionState Run(LibusbPlatform& platform, DeviceHandle handle, std::uint32_t code,
                      const std::vector<std::uint8_t>& block, void* out, std::uint32_t outLength,
                      std::uint32_t* bytes, std::uint32_t waitMs = 2000) {
    const CompletionToken completion = platform.CreateCompletion();
    EXPECT_NE(completion, kNoCompletion);
    CompletionState state = CompletionState::kFailed;
    const SubmitResult submitted =
        platform.Submit(handle, completion, code, block.data(),
                        static_cast<std::uint32_t>(block.size()), out, outLength);
    if (submitted == SubmitResult::kPending) {
      EXPECT_EQ(platform.Wait(completion, waitMs), WaitResult::kSignalled);
      state = platform.ReadCompletion(handle, completion, bytes);
    }
    platform.ReleaseCompletion(completion);
    return state;
  }

  // Submits one flash block of fill bytes for the bulk pipe without waiting for
  // it. The block is the fixture's, so it outlives a request still in flight.
  SubmitResult SubmitBlock(LibusbPlatform& platform, DeviceHandle handle,
                           CompletionToken completion, std::uint8_t fill) {
    pendingBlock_.assign(FlashBlockSize, fill);
    const std::uint8_t request[2] = {0, kFlashPipe};
    return platform.Submit(handle, completion, IoctlBulkWrite, request, 2, pendingBlock_.data(),
                           FlashBlockSize);
  }

  static std::vector<std::uint8_t> Setup(std::uint8_t type, std::uint8_t request,
                                         std::uint16_t value, std::uint16_t length) {
    return {0,
            type,
            request,
            static_cast<std::uint8_t>(value),
            static_cast<std::uint8_t>(value >> 8),
            0,
            0,
            static_cast<std::uint8_t>(length),
            static_cast<std::uint8_t>(length >> 8)};
  }

  VirtualClock clock_;
  ScopedActiveClock activeClock_{clock_};
  EmulatedUsbBus bus_;
  std::vector<std::uint8_t> pendingBlock_;  // before platform_: freed after it
  std::unique_ptr<LibusbPlatform> platform_;
};

TEST_F(LibusbPlatformTest, ListsVendorDevicesByBusThenPortPathWithTheirProductStrings) {
  // Added out of order; port numbers compare as numbers (2 before 10) and a
  // device below a hub sorts after the hub's own port number.
  bus_.AddDevice({10}, Firmware("ten"));
  bus_.AddDevice({2}, Firmware(BootloaderId));
  bus_.AddDevice({1, 4}, Firmware("below a hub"));
  LibusbPlatform& platform = Platform();
  const std::vector<Listed> found = Walk(platform);
  ASSERT_EQ(found.size(), 3u);  // hubs have no vendor interface
  EXPECT_EQ(found[0].path, "usb:1-1.4");
  EXPECT_EQ(found[0].description, "below a hub");
  EXPECT_EQ(found[1].path, "usb:1-2");
  EXPECT_EQ(found[1].description, BootloaderId);
  EXPECT_EQ(found[2].path, "usb:1-10");
  EXPECT_EQ(found[2].description, "ten");
}

class DescriptionSourceTest : public LibusbPlatformTest,
                              public ::testing::WithParamInterface<LibusbPlatform::Description> {};

TEST_P(DescriptionSourceTest, DescriptionIsTheProductStringExactly) {
  bus_.AddDevice({1}, Firmware(BootloaderId));
  bus_.AddDevice({2}, Firmware("vela bootloader, orbis 2014"));
  bus_.AddDevice({3}, Firmware(std::string(BootloaderId) + " "));
  LibusbPlatform& platform = Platform(GetParam());
  const std::vector<Listed> found = Walk(platform);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].description, BootloaderId);
  EXPECT_EQ(found[1].description, "vela bootloader, orbis 2014");
  EXPECT_EQ(found[2].description, std::string(BootloaderId) + " ");
  EXPECT_EQ(platform.OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, DescriptionSourceTest,
                         ::testing::Values(LibusbPlatform::Description::kDeviceRegistry,
                                           LibusbPlatform::Description::kStringDescriptor),
                         [](const ::testing::TestParamInfo<LibusbPlatform::Description>& info) {
                           return std::string(DescriptionName(info.param));
                         });

TEST_F(LibusbPlatformTest, TheDeviceRegistryIsReadWithoutOpeningTheDevice) {
  EmulatedUsbDevice& device = bus_.AddDevice({1}, Firmware());
  LibusbPlatform& platform = Platform(LibusbPlatform::Description::kDeviceRegistry);
  ASSERT_EQ(Walk(platform).size(), 1u);
  EXPECT_EQ(device.OpenCount(), 0);
}

TEST_F(LibusbPlatformTest, ASmallBufferIsAskedToGrow) {
  bus_.AddDevice({1}, Firmware());
  LibusbPlatform& platform = Platform();
  const DeviceListToken list = platform.ListDevices(BootloaderInterfaceClass);
  char small[8] = {};
  std::uint32_t required = 0;
  EXPECT_EQ(platform.ReadDescription(list, 0, small, sizeof small, &required),
            DescriptionRead::kBufferTooSmall);
  EXPECT_EQ(required, sizeof BootloaderId);
  std::vector<char> exact(required);
  EXPECT_EQ(platform.ReadDescription(list, 0, exact.data(), required, &required),
            DescriptionRead::kOk);
  EXPECT_STREQ(exact.data(), BootloaderId);
  EXPECT_EQ(platform.ReadDescription(list, 1, exact.data(), required, &required),
            DescriptionRead::kFailed);
  platform.ReleaseList(list);
}

TEST_F(LibusbPlatformTest, DetailRecordIsRefusedWhenTooSmall) {
  bus_.AddDevice({3}, Firmware());
  LibusbPlatform& platform = Platform();
  const DeviceListToken list = platform.ListDevices(BootloaderInterfaceClass);
  InterfaceToken iface = 0;
  ASSERT_TRUE(platform.InterfaceAt(list, BootloaderInterfaceClass, 0, &iface));
  EXPECT_FALSE(platform.InterfaceAt(list, BootloaderInterfaceClass, 1, &iface));
  const std::uint32_t size = platform.InterfaceDetailSize(list, iface);
  EXPECT_EQ(size, LibusbPlatform::kDetailFixedSize + std::strlen("usb:1-3") + 1);
  std::vector<std::uint8_t> record(size);
  EXPECT_EQ(platform.FetchInterfaceDetail(list, iface, record.data(), size - 1), nullptr);
  const char* path = platform.FetchInterfaceDetail(list, iface, record.data(), size);
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path, "usb:1-3");
  EXPECT_EQ(record[0], LibusbPlatform::kDetailFixedSize);
  platform.ReleaseList(list);
}

TEST_F(LibusbPlatformTest, APermissionProblemIsRecordedWithTheRuleToInstall) {
  EmulatedUsbDevice& device = bus_.AddDevice({1, 2}, Firmware());
  LibusbPlatform& platform = Platform();
  EXPECT_EQ(platform.LastPermissionProblem(), "");
  device.DenyAccess();
  {
    UserFileAccess asUser;
    const DeviceListToken list = platform.ListDevices(BootloaderInterfaceClass);
    EXPECT_EQ(platform.OpenPath("usb:1-1.2"), kInvalidDeviceHandle);
    platform.ReleaseList(list);
  }
  const std::string problem = platform.LastPermissionProblem();
  EXPECT_NE(problem.find("usb:1-1.2"), std::string::npos) << problem;
  EXPECT_NE(problem.find("LIBUSB_ERROR_ACCESS"), std::string::npos) << problem;
  EXPECT_NE(problem.find("70-vela-bootloader.rules"), std::string::npos) << problem;
  EXPECT_EQ(platform.OpenHandleCount(), 0);

  // The next discovery starts clean and finds the device open again.
  device.AllowAccess();
  platform.ReleaseList(platform.ListDevices(BootloaderInterfaceClass));
  EXPECT_EQ(platform.LastPermissionProblem(), "");
  const DeviceHandle handle = platform.OpenPath("usb:1-1.2");
  EXPECT_NE(handle, kInvalidDeviceHandle);
  platform.Close(handle);
}

TEST_F(LibusbPlatformTest, ADeniedStringDescriptorReadIsRecordedToo) {
  bus_.AddDevice({3}, Firmware()).DenyAccess();
  LibusbPlatform& platform = Platform(LibusbPlatform::Description::kStringDescriptor);
  std::vector<Listed> found;
  {
    UserFileAccess asUser;
    found = Walk(platform);
  }
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].description, "<unreadable>");
  EXPECT_NE(platform.LastPermissionProblem().find("usb:1-3 "), std::string::npos);
}

TEST_F(LibusbPlatformTest, ADevicePluggedInAfterStartIsListedAndOneUnpluggedIsNot) {
  LibusbPlatform& platform = Platform();
  EXPECT_TRUE(Walk(platform).empty());
  EmulatedUsbDevice& device = bus_.AddDevice({2}, Firmware());
  std::vector<Listed> found;
  for (int i = 0; i < 200 && found.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the uevent's way to libusb
    found = Walk(platform);
  }
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "usb:1-2");
  bus_.Remove(device);
  for (int i = 0; i < 200 && !found.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    found = Walk(platform);
  }
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(platform.OpenPath("usb:1-2"), kInvalidDeviceHandle);
}

TEST_F(LibusbPlatformTest, OpenPathOpensOnlyAPresentVendorDevice) {
  EmulatedUsbDevice& device = bus_.AddDevice({1}, Firmware());
  LibusbPlatform& platform = Platform();
  EXPECT_EQ(platform.OpenPath("usb:1-2"), kInvalidDeviceHandle);
  EXPECT_EQ(platform.OpenPath("usb:1"), kInvalidDeviceHandle);  // the root hub
  EXPECT_EQ(platform.OpenPath(""), kInvalidDeviceHandle);
  const DeviceHandle handle = platform.OpenPath("usb:1-1");
  ASSERT_NE(handle, kInvalidDeviceHandle);
  EXPECT_EQ(platform.OpenHandleCount(), 1);
  EXPECT_EQ(device.OpenDescriptors(), 1);
  platform.Close(handle);
  EXPECT_EQ(platform.OpenHandleCount(), 0);
  EXPECT_EQ(device.OpenDescriptors(), 0);
  platform.Close(handle);  // a stale handle is left alone
}

TEST_F(LibusbPlatformTest, OpenPrepareDetachesABoundDriverAndCloseGivesItBack) {
  EmulatedUsbDevice& device = bus_.AddDevice({1}, Firmware());
  device.BindKernelDriver("usbtest");
  LibusbPlatform& platform = Platform();
  const DeviceHandle handle = platform.OpenPath("usb:1-1");
  ASSERT_NE(handle, kInvalidDeviceHandle);
  EXPECT_FALSE(platform.SendRequest(handle, IoctlOpenFinish, nullptr, 0, nullptr, 0, nullptr))
      << "the bound driver holds the interface";
  const std::uint8_t prepare[2] = {0x00, 0x01};
  std::uint8_t out[2] = {};
  ASSERT_TRUE(platform.SendRequest(handle, IoctlOpenPrepare, prepare, 2, out, 2, nullptr));
  EXPECT_EQ(device.KernelDriver(), "");
  ASSERT_TRUE(platform.SendRequest(handle, IoctlOpenFinish, nullptr, 0, nullptr, 0, nullptr));
  EXPECT_TRUE(device.Claimed());
  platform.Close(handle);
  EXPECT_FALSE(device.Claimed());
  EXPECT_EQ(device.KernelDriver(), "usbtest");
}

TEST_F(LibusbPlatformTest, OpenTimeRequestsFailOnADeviceThatHasGone) {
  EmulatedUsbDevice& device = bus_.AddDevice({1}, Firmware());
  LibusbPlatform& platform = Platform();
  const DeviceHandle handle = platform.OpenPath("usb:1-1");
  ASSERT_NE(handle, kInvalidDeviceHandle);
  device.Unplug();
  const std::uint8_t deviceType[4] = {1, 0, 0, 0};
  std::uint8_t out[18] = {};
  EXPECT_FALSE(platform.SendRequest(handle, IoctlOpenPrepare, "\0\1", 2, out, 2, nullptr));
  EXPECT_FALSE(platform.SendRequest(handle, IoctlGetDescriptor, deviceType, 4, out, 18, nullptr));
  EXPECT_FALSE(platform.SendRequest(handle, IoctlOpenFinish, nullptr, 0, nullptr, 0, nullptr));
  platform.Close(handle);
  EXPECT_EQ(platform.OpenHandleCount(), 0);
}

TEST_F(LibusbPlatformTest, GetDescriptorReadsDeviceAndConfigurationIntoTheCapacity) {
  auto firmware = Firmware();
  bus_.AddDevice({1}, firmware);
  LibusbPlatform& platform = Platform();
  const DeviceHandle handle = platform.OpenPath("usb:1-1");
  ASSERT_NE(handle, kInvalidDeviceHandle);
  const std::uint8_t device[4] = {1, 0, 0, 0};
  const std::uint8_t configuration[4] = {2, 0, 0, 0};
  const std::uint8_t string[4] = {3, 0, 0, 0};
  std::uint8_t out[kDescriptorBufferSize] = {};
  std::uint32_t returned = 0;

  ASSERT_TRUE(platform.SendRequest(handle, IoctlGetDescriptor, device, 4, out, 18, &returned));
  const std::vector<std::uint8_t> expectDevice = firmware->DeviceDescriptor();
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 18), expectDevice);

  std::memset(out, 0xAA, sizeof out);
  ASSERT_TRUE(
      platform.SendRequest(handle, IoctlGetDescriptor, configuration, 4, out, 9, &returned));
  EXPECT_EQ(returned, 9u);
  EXPECT_EQ(out[9], 0xAA) << "nothing beyond the capacity";
  const std::vector<std::uint8_t> expectConfig = firmware->ConfigurationDescriptor();
  const std::uint32_t total = out[2] | (out[3] << 8);
  EXPECT_EQ(total, expectConfig.size());
  ASSERT_TRUE(
      platform.SendRequest(handle, IoctlGetDescriptor, configuration, 4, out, total, &returned));
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + total), expectConfig);

  EXPECT_FALSE(platform.SendRequest(handle, IoctlGetDescriptor, string, 4, out, 9, &returned));
  EXPECT_FALSE(platform.SendRequest(handle, IoctlGetDescriptor, device, 2, out, 18, &returned));
  EXPECT_FALSE(platform.SendRequest(handle, 0x12345678, device, 4, out, 18, &returned));
  platform.Close(handle);
}

TEST_F(LibusbPlatformTest, VendorRequestsCarryTheSetupPacketAndTheDataStage) {
  auto firmware = Firmware();
  bus_.AddDevice({1}, firmware);
  LibusbPlatform& platform = Platform();
  const DeviceHandle handle = OpenAndPrepare(platform, "usb:1-1");
  ASSERT_NE(handle, kInvalidDeviceHandle);

  std::uint8_t details[kDeviceDetailsSize] = {};
  std::uint32_t bytes = 0;
  EXPECT_EQ(Run(platform, handle, IoctlControlTransfer, Setup(kVendorOut, reqDetailsStart, 0, 0),
                nullptr, 0, &bytes),
            CompletionState::kSucceeded);
  EXPECT_EQ(Run(platform, handle, IoctlControlTransfer,
                Setup(kVendorIn, reqDetailsRead, 0, kDeviceDetailsSize), details,
                kDeviceDetailsSize, &bytes),
            CompletionState::kSucceeded);
  EXPECT_EQ(bytes, kDeviceDetailsSize);
  const std::array<std::uint8_t, 128> expected = firmware->Details();
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), details));

  EXPECT_EQ(Run(platform, handle, IoctlControlTransfer, Setup(kVendorOut, reqConnect, 0x1234, 0),
                nullptr, 0, &bytes),
            CompletionState::kSucceeded);
  EXPECT_EQ(firmware->LastConnectionNumber(), 0x1234);
  EXPECT_EQ(platform.LiveCompletionCount(), 0);
  platform.Close(handle);
}

TEST_F(LibusbPlatformTest, MalformedRequestsAreRefusedAtSubmission) {
  bus_.AddDevice({1}, Firmware());
  LibusbPlatform& platform = Platform();
  const DeviceHandle handle = OpenAndPrepare(platform, "usb:1-1");
  ASSERT_NE(handle, kInvalidDeviceHandle);
  const CompletionToken completion = platform.CreateCompletion();
  std::uint8_t buffer[16] = {};
  struct Case {
    std::uint32_t code;
    std::vector<std::uint8_t> block;
    std::uint32_t outLength;
  };
  const std::vector<Case> cases = {
      {IoctlControlTransfer, {0, kVendorIn, reqDetailsRead, 0, 0, 0, 0, 16}, 16},  // 8 bytes
      {IoctlControlTransfer, Setup(kVendorIn, reqDetailsRead, 0, 16), 15},         // no room for it
      {IoctlBulkWrite, {0, 0}, 16},                                                // pipe 0
      {IoctlBulkWrite, {0, 2}, 16},                                                // one pipe only
      {IoctlBulkWrite, {0}, 16},
      {IoctlOpenFinish, {}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform.Submit(handle, completion, c.code, c.block.data(),
                              static_cast<std::uint32_t>(c.block.size()), buffer, c.outLength),
              SubmitResult::kRefused);
  }
  EXPECT_EQ(
      platform.Submit(kInvalidDeviceHandle, completion, IoctlBulkWrite, "\0\1", 2, buffer, 16),
      SubmitResult::kRefused);
  platform.ReleaseCompletion(completion);
  platform.Close(handle);
}

TEST_F(LibusbPlatformTest, BulkWriteGoesToTheFirstBulkOutEndpoint) {
  auto firmware = Firmware();
  bus_.AddDevice({1}, firmware);
  LibusbPlatform& platform = Platform();
  const DeviceHandle handle = OpenAndPrepare(platform, "usb:1-1");
  ASSERT_NE(handle, kInvalidDeviceHandle);
  std::vector<std::uint8_t> block(FlashBlockSize);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 1);
  std::uint32_t bytes = 0;
  EXPECT_EQ(
      Run(platform, handle, IoctlBulkWrite, {0, kFlashPipe}, block.data(), FlashBlockSize, &bytes),
      CompletionState::kSucceeded);
  EXPECT_EQ(bytes, FlashBlockSize);
  platform.Close(handle);
}

TEST_F(LibusbPlatformTest, AStallEndsTheRequestWithAFailure) {
  EmulatedUsbDevice& device = bus_.AddDevice({1}, Firmware());
  device.StallVendorRequest(reqEraseStatusDsp, 1);
  LibusbPlatform& platform = Platform();
  const DeviceHandle handle = OpenAndPrepare(platform, "usb:1-1");
  ASSERT_NE(handle, kInvalidDeviceHandle);
  std::uint8_t status[kEraseStatusSize] = {};
  EXPECT_EQ(Run(platform, handle, IoctlControlTransfer,
                Setup(kVendorIn, reqEraseStatusDsp, 0, kEraseStatusSize), status, kEraseStatusSize,
                nullptr),
            CompletionState::kFailed);
  platform.Close(handle);
}

TEST_F(LibusbPlatformTest, ARequestThatNeverEndsTimesOutAndIsCancelled) {
  EmulatedUsbDevice& device = bus_.AddDevice({1}, Firmware());
  device.HoldBulkFrom(0);
  LibusbPlatform& platform = Platform();
  const DeviceHandle handle = OpenAndPrepare(platform, "usb:1-1");
  ASSERT_NE(handle, kInvalidDeviceHandle);
  const CompletionToken completion = platform.CreateCompletion();
  ASSERT_EQ(SubmitBlock(platform, handle, completion, 0x5A), SubmitResult::kPending);
  EXPECT_EQ(platform.Wait(completion, 50), WaitResult::kTimedOut);
  EXPECT_EQ(platform.ReadCompletion(handle, completion, nullptr), CompletionState::kRunning);
  platform.CancelAndWait(handle, completion);
  EXPECT_EQ(platform.TransfersInFlight(), 0);
  EXPECT_EQ(device.DiscardCount(), 1);
  EXPECT_EQ(platform.ReadCompletion(handle, completion, nullptr), CompletionState::kFailed);
  EXPECT_EQ(platform.Wait(completion, 0), WaitResult::kSignalled);
  platform.ReleaseCompletion(completion);
  platform.Close(handle);
}

TEST_F(LibusbPlatformTest, ALateCompletionIsSeenByALaterWait) {
  EmulatedUsbDevice& device = bus_.AddDevice({1}, Firmware());
  LibusbPlatform& platform = Platform();
  const DeviceHandle handle = OpenAndPrepare(platform, "usb:1-1");
  ASSERT_NE(handle, kInvalidDeviceHandle);
  device.SetCompletionDelay(std::chrono::milliseconds(300));
  const CompletionToken completion = platform.CreateCompletion();
  ASSERT_EQ(SubmitBlock(platform, handle, completion, 0x3C), SubmitResult::kPending);
  EXPECT_EQ(platform.Wait(completion, 1), WaitResult::kTimedOut);
  EXPECT_EQ(platform.ReadCompletion(handle, completion, nullptr), CompletionState::kRunning);
  EXPECT_EQ(platform.Wait(completion, 5000), WaitResult::kSignalled);
  std::uint32_t bytes = 0;
  EXPECT_EQ(platform.ReadCompletion(handle, completion, &bytes), CompletionState::kSucceeded);
  EXPECT_EQ(bytes, FlashBlockSize);
  EXPECT_EQ(device.DiscardCount(), 0);
  platform.ReleaseCompletion(completion);
  platform.Close(handle);
}

TEST_F(LibusbPlatformTest, CloseEndsWhatIsStillInFlight) {
  EmulatedUsbDevice& device = bus_.AddDevice({1}, Firmware());
  device.HoldBulkFrom(0);
  LibusbPlatform& platform = Platform();
  const DeviceHandle handle = OpenAndPrepare(platform, "usb:1-1");
  ASSERT_NE(handle, kInvalidDeviceHandle);
  const CompletionToken completion = platform.CreateCompletion();
  ASSERT_EQ(SubmitBlock(platform, handle, completion, 0x5A), SubmitResult::kPending);
  platform.Close(handle);
  EXPECT_EQ(platform.TransfersInFlight(), 0);
  EXPECT_EQ(platform.ReadCompletion(handle, completion, nullptr), CompletionState::kFailed);
  platform.ReleaseCompletion(completion);
  EXPECT_EQ(platform.OpenHandleCount(), 0);
}

TEST_F(LibusbPlatformTest, AnUnpluggedDeviceEndsTheRequestInFlightAndRefusesTheNext) {
  EmulatedUsbDevice& device = bus_.AddDevice({1}, Firmware());
  device.UnplugAfterBulk(1);
  LibusbPlatform& platform = Platform();
  const DeviceHandle handle = OpenAndPrepare(platform, "usb:1-1");
  ASSERT_NE(handle, kInvalidDeviceHandle);
  std::vector<std::uint8_t> block(FlashBlockSize, 0x11);
  std::uint32_t bytes = 0;
  EXPECT_EQ(
      Run(platform, handle, IoctlBulkWrite, {0, kFlashPipe}, block.data(), FlashBlockSize, &bytes),
      CompletionState::kSucceeded);
  EXPECT_EQ(
      Run(platform, handle, IoctlBulkWrite, {0, kFlashPipe}, block.data(), FlashBlockSize, &bytes),
      CompletionState::kFailed);
  EXPECT_TRUE(device.Gone());
  const CompletionToken completion = platform.CreateCompletion();
  const std::vector<std::uint8_t> setup = Setup(kVendorOut, reqRestart, 0, 0);
  EXPECT_EQ(platform.Submit(handle, completion, IoctlControlTransfer, setup.data(), 9, nullptr, 0),
            SubmitResult::kRefused);
  platform.ReleaseCompletion(completion);
  platform.Close(handle);
  EXPECT_EQ(platform.OpenHandleCount(), 0);
}

}  // namespace
