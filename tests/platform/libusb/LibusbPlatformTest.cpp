// The libusb realisation beyond the seam's contract (SeamContract.cpp): what it
// lists and how it names a device, where the description comes from, why an
// open fails, the kernel driver it detaches, and requests that end late, never,
// or on a device that has gone.
#include "platform/libusb/LibusbPlatform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bootloader/Requests.h"
#include "platform/BootloaderDevice.h"
#include "platform/RealPlatform.h"
#include "tests/platform/libusb/EmulatedUsbBus.h"
#include "tests/platform/libusb/UserFileAccess.h"
#include "tests/support/VirtualClock.h"

// The description source by name, in test names and listings. PrintTo sits at
// global scope beside LibusbPlatform, where GoogleTest's lookup finds it.
static const char* DescriptionName(LibusbPlatform::Description d) {
  // The switch has no default label, so a value outside the three enumerators drops to the return
  // below it and the caller still gets a printable name.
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

// GoogleTest calls this when it prints a Description, for instance the parameter of a failed
// DescriptionSourceTest. Without it the value would show as raw bytes or a bare number.
static void PrintTo(LibusbPlatform::Description d, std::ostream* os) {
  *os << DescriptionName(d);
}

namespace {

// Each test puts devices on bus_, starts the platform with Platform() and then drives it directly
// by path and handle. Members are destroyed in reverse order, so the platform goes first, while
// the bus, the block buffer and the clock it may still be using are alive.
class LibusbPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a bus
    // that is not emulated.
    ASSERT_TRUE(EmulatedUsbBus::InMockEnvironment()) << "run under libumockdev-preload.so.0";
  }

  // Each call makes a separate firmware on the fixture's clock, so devices added in one test share
  // no firmware state. The default product string is the one the bootloader is recognised by.
  std::shared_ptr<BootloaderFirmware> Firmware(const std::string& product = BootloaderId) {
    auto firmware = std::make_shared<BootloaderFirmware>(clock_);
    firmware->SetProductString(product);
    return firmware;
  }

  // The platform starts after the devices are on the bus, as at program start.
  LibusbPlatform& Platform(
      LibusbPlatform::Description description = LibusbPlatform::Description::kPlatformDefault) {
    // A second call replaces the platform, which invalidates the reference returned by the first.
    platform_ = std::make_unique<LibusbPlatform>(description);
    return *platform_;
  }

  // A flat copy of a candidate that outlives the platform's list and always has text to compare,
  // even when the description is missing.
  struct Listed {
    std::string description;  // "<unreadable>" when it cannot be read
    std::string path;
    OpenFailure descriptionFailure;
  };

  // The candidates as the platform lists them.
  std::vector<Listed> Walk(LibusbPlatform& platform) {
    std::vector<Listed> found;
    const auto candidates = platform.ListCandidates(BootloaderInterfaceClass);
    EXPECT_TRUE(candidates.has_value());
    // ASSERT macros need a function returning void, so a failed listing is reported by the EXPECT
    // above and ends here with an empty result instead of dereferencing nothing.
    if (!candidates) return found;
    for (const DeviceCandidate& c : *candidates) {
      found.push_back({c.description.value_or("<unreadable>"), c.path, c.descriptionFailure});
    }
    return found;
  }

  // Opens the path and runs the open-time requests; kInvalidDeviceHandle on a
  // failed step (the handle is closed again).
  DeviceHandle OpenAndPrepare(LibusbPlatform& platform, const std::string& path) {
    const DeviceHandle handle = platform.OpenPath(path).handle;
    if (handle == kInvalidDeviceHandle) return handle;
    // The order matters: the finish request fails while a kernel driver still holds the interface,
    // and the prepare request detaches it. The || also means that finish is not sent once prepare
    // has failed.
    if (!platform.SendRequest(handle, OpenPrepareRequest{}) ||
        !platform.SendRequest(handle, OpenFinishRequest{})) {
      platform.Close(handle);
      return kInvalidDeviceHandle;
    }
    return handle;
  }

  // One asynchronous request waited to its end; the completion's state.
  CompletionState Run(LibusbPlatform& platform, DeviceHandle handle, const TransferRequest& request,
                      std::uint32_t* bytes, std::uint32_t waitMs = 2000) {
    const CompletionToken completion = platform.CreateCompletion();
    EXPECT_NE(completion, kNoCompletion);
    // Kept when Submit does not return kPending, so a refused request and one that ran and failed
    // both come back as kFailed. In the refused case bytes is left untouched. A test that must
    // tell the two apart calls Submit itself.
    CompletionState state = CompletionState::kFailed;
    if (platform.Submit(handle, completion, request) == SubmitResult::kPending) {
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
    // Refills the one shared buffer, so a second call while an earlier block is in flight would
    // change the bytes under that request. Let the first end before submitting another.
    pendingBlock_.assign(FlashBlockSize, fill);
    return platform.Submit(handle, completion, BulkOutRequest{kFlashPipe, pendingBlock_});
  }

  // Declared ahead of everything that takes it, since activeClock_ and the firmware are built on
  // this clock.
  VirtualClock clock_;
  ScopedActiveClock activeClock_{clock_};
  // Declared before platform_, so the emulated devices are still there when the platform closes
  // what it has open.
  EmulatedUsbBus bus_;
  std::vector<std::uint8_t> pendingBlock_;  // before platform_: freed after it
  std::unique_ptr<LibusbPlatform> platform_;
};

TEST_F(LibusbPlatformTest, ListsVendorDevicesByBusThenPortPathWithTheirProductStrings) {
  // Added out of order; port numbers compare as numbers (2 before 10) and a
  // device below a hub sorts after the hub's own port number.
  bus_.AddDevice({10}, Firmware("ten"));
  // The three devices share a bus, so the order comes from the port lists: {1, 4} before {2}
  // before {10}. Compared as text, "usb:1-10" would come ahead of "usb:1-2".
  bus_.AddDevice({2}, Firmware(BootloaderId));
  bus_.AddDevice({1, 4}, Firmware("below a hub"));
  LibusbPlatform& platform = Platform();
  const std::vector<Listed> found = Walk(platform);
  ASSERT_EQ(found.size(), 3u);  // hubs have no vendor interface
  // A path is the bus number, a dash, then the ports from the root joined by dots: bus 1 with
  // ports {1, 4} gives "usb:1-1.4".
  EXPECT_EQ(found[0].path, "usb:1-1.4");
  EXPECT_EQ(found[0].description, "below a hub");
  EXPECT_EQ(found[1].path, "usb:1-2");
  EXPECT_EQ(found[1].description, BootloaderId);
  EXPECT_EQ(found[2].path, "usb:1-10");
  EXPECT_EQ(found[2].description, "ten");
}

class DescriptionSourceTest : public LibusbPlatformTest,
                              public ::testing::WithParamInterface<LibusbPlatform::Description> {};

// Runs once for each source and expects the same strings from both. Discovery tells devices apart
// by letter case and by a trailing blank, so neither source may fold case or trim.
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
  // Reading a string descriptor needs the device open, so this checks that listing leaves no
  // handle behind, whichever source was used.
  EXPECT_EQ(platform.OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, DescriptionSourceTest,
                         ::testing::Values(LibusbPlatform::Description::kDeviceRegistry,
                                           LibusbPlatform::Description::kStringDescriptor),
                         [](const ::testing::TestParamInfo<LibusbPlatform::Description>& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter's test name, so the strings in DescriptionName must keep to
                           // those.
                           return std::string(DescriptionName(info.param));
                         });

TEST_F(LibusbPlatformTest, TheDeviceRegistryIsReadWithoutOpeningTheDevice) {
  EmulatedUsbDevice& device = bus_.AddDevice({1}, Firmware());
  LibusbPlatform& platform = Platform(LibusbPlatform::Description::kDeviceRegistry);
  ASSERT_EQ(Walk(platform).size(), 1u);
  // Listing through the registry must work for a device the user may not open, so even a brief
  // open during the walk would be wrong.
  EXPECT_EQ(device.OpenCount(), 0);
}

TEST_F(LibusbPlatformTest, ADeniedOpenSaysSoAndTheHintNamesTheRuleToInstall) {
  EmulatedUsbDevice& device = bus_.AddDevice({1, 2}, Firmware());
  LibusbPlatform& platform = Platform();
  device.DenyAccess();
  {
    // In force for the denied open alone; the block ends it before the second open, which follows
    // AllowAccess.
    UserFileAccess asUser;
    const OpenResult opened = platform.OpenPath("usb:1-1.2");
    EXPECT_EQ(opened.handle, kInvalidDeviceHandle);
    EXPECT_EQ(opened.failure, OpenFailure::kAccessDenied);
  }
  const std::string hint = RealPlatformAccessHint("usb:1-1.2");
  // The hint is built from the path alone. It has to carry the device, the libusb error and the
  // rule file, as these are what a user needs to put the access right.
  EXPECT_NE(hint.find("usb:1-1.2"), std::string::npos) << hint;
  EXPECT_NE(hint.find("LIBUSB_ERROR_ACCESS"), std::string::npos) << hint;
  EXPECT_NE(hint.find("70-vela-bootloader.rules"), std::string::npos) << hint;
  EXPECT_EQ(platform.OpenHandleCount(), 0);

  // Once access is granted the same path opens.
  device.AllowAccess();
  const OpenResult opened = platform.OpenPath("usb:1-1.2");
  EXPECT_EQ(opened.failure, OpenFailure::kNone);
  EXPECT_NE(opened.handle, kInvalidDeviceHandle);
  platform.Close(opened.handle);
}

// A device whose string cannot be read stays in the list, with its path and the reason. Dropping
// it would make a permission problem look like an empty bus.
TEST_F(LibusbPlatformTest, ADeniedStringDescriptorReadIsReportedWithTheCandidate) {
  bus_.AddDevice({3}, Firmware()).DenyAccess();
  LibusbPlatform& platform = Platform(LibusbPlatform::Description::kStringDescriptor);
  std::vector<Listed> found;
  {
    // The walk itself has to run under this, because with the string descriptor source it is the
    // walk that tries to open the device.
    UserFileAccess asUser;
    found = Walk(platform);
  }
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].description, "<unreadable>");
  EXPECT_EQ(found[0].path, "usb:1-3");
  EXPECT_EQ(found[0].descriptionFailure, OpenFailure::kAccessDenied);
}

TEST_F(LibusbPlatformTest, ADevicePluggedInAfterStartIsListedAndOneUnpluggedIsNot) {
  LibusbPlatform& platform = Platform();
  EXPECT_TRUE(Walk(platform).empty());
  EmulatedUsbDevice& device = bus_.AddDevice({2}, Firmware());
  std::vector<Listed> found;
  // Polls up to 200 times at 10 ms, about 2 s of sleeping at most, and stops at the first walk
  // that lists something. A single walk straight after AddDevice could run before the hotplug
  // event has been handled.
  for (int i = 0; i < 200 && found.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the uevent's way to libusb
    found = Walk(platform);
  }
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, "usb:1-2");
  bus_.Remove(device);
  // The same wait the other way round: found still holds the device from the loop above, so this
  // runs until a walk comes back empty.
  for (int i = 0; i < 200 && !found.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    found = Walk(platform);
  }
  EXPECT_TRUE(found.empty());
  // A path that was valid a moment ago now gives kAbsent, the same answer as one that never had a
  // device.
  EXPECT_EQ(platform.OpenPath("usb:1-2").failure, OpenFailure::kAbsent);
}

TEST_F(LibusbPlatformTest, OpenPathOpensOnlyAPresentVendorDevice) {
  EmulatedUsbDevice& device = bus_.AddDevice({1}, Firmware());
  LibusbPlatform& platform = Platform();
  // Nothing is plugged in at port 2, so this is a well-formed path without a device; the empty
  // path below is not a path at all. Both give kAbsent.
  EXPECT_EQ(platform.OpenPath("usb:1-2").failure, OpenFailure::kAbsent);
  EXPECT_EQ(platform.OpenPath("usb:1").failure, OpenFailure::kAbsent);  // the root hub
  EXPECT_EQ(platform.OpenPath("").failure, OpenFailure::kAbsent);
  const DeviceHandle handle = platform.OpenPath("usb:1-1").handle;
  ASSERT_NE(handle, kInvalidDeviceHandle);
  // The platform's own count and the descriptors seen by the device are checked together, so a
  // handle dropped from the table without closing its node would show.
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
  const DeviceHandle handle = platform.OpenPath("usb:1-1").handle;
  ASSERT_NE(handle, kInvalidDeviceHandle);
  // Sent before prepare on purpose: claiming an interface fails while usbtest is bound to it,
  // which shows that the detach below is what lets the later claim succeed.
  EXPECT_FALSE(platform.SendRequest(handle, OpenFinishRequest{}))
      << "the bound driver holds the interface";
  ASSERT_TRUE(platform.SendRequest(handle, OpenPrepareRequest{}));
  EXPECT_EQ(device.KernelDriver(), "");
  ASSERT_TRUE(platform.SendRequest(handle, OpenFinishRequest{}));
  EXPECT_TRUE(device.Claimed());
  // Close has two things to undo, the claim and the detach. The driver can bind again only once
  // the interface has been released, and the two checks below cover both.
  platform.Close(handle);
  EXPECT_FALSE(device.Claimed());
  EXPECT_EQ(device.KernelDriver(), "usbtest");
}

TEST_F(LibusbPlatformTest, OpenTimeRequestsFailOnADeviceThatHasGone) {
  EmulatedUsbDevice& device = bus_.AddDevice({1}, Firmware());
  LibusbPlatform& platform = Platform();
  const DeviceHandle handle = platform.OpenPath("usb:1-1").handle;
  ASSERT_NE(handle, kInvalidDeviceHandle);
  // The handle stays valid in the platform's table after the device has gone. Each request must
  // return false, and Close is still needed to bring the handle count back to zero.
  device.Unplug();
  std::uint8_t out[18] = {};
  EXPECT_FALSE(platform.SendRequest(handle, OpenPrepareRequest{}));
  EXPECT_FALSE(platform.SendRequest(handle, GetDescriptorRequest{1, out}));
  EXPECT_FALSE(platform.SendRequest(handle, OpenFinishRequest{}));
  platform.Close(handle);
  EXPECT_EQ(platform.OpenHandleCount(), 0);
}

TEST_F(LibusbPlatformTest, ARequestThatNeverEndsTimesOutAndIsCancelled) {
  EmulatedUsbDevice& device = bus_.AddDevice({1}, Firmware());
  // Holding from 0 means that the very first block is accepted but never completes.
  device.HoldBulkFrom(0);
  LibusbPlatform& platform = Platform();
  const DeviceHandle handle = OpenAndPrepare(platform, "usb:1-1");
  ASSERT_NE(handle, kInvalidDeviceHandle);
  const CompletionToken completion = platform.CreateCompletion();
  ASSERT_EQ(SubmitBlock(platform, handle, completion, 0x5A), SubmitResult::kPending);
  EXPECT_EQ(platform.Wait(completion, 50), WaitResult::kTimedOut);
  // A timed-out Wait changes nothing: the request goes on running and still owns its buffer. The
  // byte count is not wanted here, hence the null pointer.
  EXPECT_EQ(platform.ReadCompletion(handle, completion, nullptr), CompletionState::kRunning);
  // Returns only once the request has really ended, which is why nothing in flight can be expected
  // on the next line without another wait.
  platform.CancelAndWait(handle, completion);
  EXPECT_EQ(platform.TransfersInFlight(), 0);
  // One cancel must reach the device as exactly one discard.
  EXPECT_EQ(device.DiscardCount(), 1);
  EXPECT_EQ(platform.ReadCompletion(handle, completion, nullptr), CompletionState::kFailed);
  // An ended completion stays signalled, also after its state has been read, so a wait of 0 ms
  // succeeds at once.
  EXPECT_EQ(platform.Wait(completion, 0), WaitResult::kSignalled);
  platform.ReleaseCompletion(completion);
  platform.Close(handle);
}

TEST_F(LibusbPlatformTest, ALateCompletionIsSeenByALaterWait) {
  EmulatedUsbDevice& device = bus_.AddDevice({1}, Firmware());
  LibusbPlatform& platform = Platform();
  const DeviceHandle handle = OpenAndPrepare(platform, "usb:1-1");
  ASSERT_NE(handle, kInvalidDeviceHandle);
  // Set after the open-time requests, so that only the block is slowed. The 300 ms leave a wide
  // margin over the 1 ms wait below, which has to time out.
  device.SetCompletionDelay(std::chrono::milliseconds(300));
  const CompletionToken completion = platform.CreateCompletion();
  ASSERT_EQ(SubmitBlock(platform, handle, completion, 0x3C), SubmitResult::kPending);
  EXPECT_EQ(platform.Wait(completion, 1), WaitResult::kTimedOut);
  EXPECT_EQ(platform.ReadCompletion(handle, completion, nullptr), CompletionState::kRunning);
  EXPECT_EQ(platform.Wait(completion, 5000), WaitResult::kSignalled);
  std::uint32_t bytes = 0;
  EXPECT_EQ(platform.ReadCompletion(handle, completion, &bytes), CompletionState::kSucceeded);
  EXPECT_EQ(bytes, FlashBlockSize);
  // No discard reached the device, so the first, timed-out Wait did not cancel the request; it
  // finished by itself with the full block.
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
  // There is no CancelAndWait first: Close has to end the request itself before it gives up the
  // handle.
  platform.Close(handle);
  EXPECT_EQ(platform.TransfersInFlight(), 0);
  // The completion token outlives the handle. It can still be read after Close, gives kFailed for
  // the request that was cut short, and must still be released by its creator.
  EXPECT_EQ(platform.ReadCompletion(handle, completion, nullptr), CompletionState::kFailed);
  platform.ReleaseCompletion(completion);
  EXPECT_EQ(platform.OpenHandleCount(), 0);
}

TEST_F(LibusbPlatformTest, AnUnpluggedDeviceEndsTheRequestInFlightAndRefusesTheNext) {
  EmulatedUsbDevice& device = bus_.AddDevice({1}, Firmware());
  // The first block succeeds and the second is in flight when the device leaves.
  device.UnplugAfterBulk(1);
  LibusbPlatform& platform = Platform();
  const DeviceHandle handle = OpenAndPrepare(platform, "usb:1-1");
  ASSERT_NE(handle, kInvalidDeviceHandle);
  // A local buffer is enough here, because Run waits for each request to end before it returns.
  std::vector<std::uint8_t> block(FlashBlockSize, 0x11);
  std::uint32_t bytes = 0;
  EXPECT_EQ(Run(platform, handle, BulkOutRequest{kFlashPipe, block}, &bytes),
            CompletionState::kSucceeded);
  EXPECT_EQ(Run(platform, handle, BulkOutRequest{kFlashPipe, block}, &bytes),
            CompletionState::kFailed);
  EXPECT_TRUE(device.Gone());
  const CompletionToken completion = platform.CreateCompletion();
  // With the device known to be gone, Submit itself says no. Nothing was started, so there is
  // nothing to wait for, but the token still has to be released.
  EXPECT_EQ(
      platform.Submit(handle, completion,
                      ControlRequest{SetupPacket{kVendorOutRequestType, reqRestart, 0, 0, 0}, {}}),
      SubmitResult::kRefused);
  platform.ReleaseCompletion(completion);
  platform.Close(handle);
  EXPECT_EQ(platform.OpenHandleCount(), 0);
}

}  // namespace
