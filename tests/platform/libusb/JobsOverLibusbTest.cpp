// The device jobs end to end on Linux: job, bootloader commands, transport
// logic, the libusb realisation, libusb itself, usbdevfs as umockdev emulates
// it, and the bootloader firmware model behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bootloader/Requests.h"
#include "jobs/Jobs.h"
#include "platform/libusb/LibusbPlatform.h"
#include "tests/platform/libusb/EmulatedUsbBus.h"
#include "tests/platform/libusb/JobChecks.h"
#include "tests/platform/libusb/TestBulkLimit.h"
#include "tests/support/ExpectedLog.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/PackageMaker.h"
#include "tests/support/ParamNames.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/VirtualClock.h"
#include "transport/Discovery.h"

namespace {

using param_names::PrintTo;

// Fixture for running whole jobs against one emulated device. Firmware and jobs share the same
// virtual clock. A test calls Plug() before Start() so the device is already on the bus when
// libusb comes up, or leaves Plug() out to get an empty bus. It then runs a job against a
// RecordingWindow and compares the log with what the firmware and the device recorded.
class JobsOverLibusbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, but TearDown still runs, so it has to cope with a
    // platform_ that was never created.
    ASSERT_TRUE(EmulatedUsbBus::InMockEnvironment()) << "run under libumockdev-preload.so.0";
    firmware_ = QuickSampleFirmware(clock_);
  }
  void TearDown() override {
    // The active platform is a plain pointer to what platform_ owns, so it is cleared before the
    // object is destroyed.
    SetActivePlatform(nullptr);
    platform_.reset();
  }

  // The fixture keeps its own share of the firmware, so flash contents and restart counts can
  // still be read after the device has been unplugged.
  EmulatedUsbDevice& Plug() { return bus_.AddDevice({1, 2}, firmware_); }

  // Creates the platform and makes it the active one, which the jobs and OpenBootloader go
  // through. Without this call platform_ is null, and ExpectNothingOpen would dereference it.
  LibusbPlatform& Start() {
    platform_ = std::make_unique<LibusbPlatform>();
    SetActivePlatform(platform_.get());
    return *platform_;
  }

  // An image of `bytes` bytes, none of them 0x00 so that padding shows.
  std::string WriteImage(std::size_t bytes, std::vector<std::uint8_t>* padded) {
    const std::vector<std::uint8_t> image = PatternBytes(bytes);
    const std::string path = images_.Write("image.bin", image);
    *padded = image;
    // Rounds up to whole blocks: 70 blocks and 100 bytes become 71 blocks with a zero-filled tail,
    // while an exact multiple keeps its size.
    padded->resize((bytes + FlashBlockSize - 1) / FlashBlockSize * FlashBlockSize, 0x00);
    return path;
  }

  static std::vector<std::string> Lines(const RecordingWindow& window) {
    return FinishedLines(window);
  }

  // The eight bytes expected as the data of a block address request: the address with its high
  // byte first, then four zeros. For example, 0x00012345 gives 00 01 23 45 00 00 00 00.
  static std::vector<std::uint8_t> BlockAddress(std::uint32_t address) {
    return {static_cast<std::uint8_t>(address >> 24),
            static_cast<std::uint8_t>(address >> 16),
            static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address),
            0,
            0,
            0,
            0};
  }

  // This member hides the free function of the same name, so the call inside needs the leading ::
  // to reach it. Call it only after Start() and before TearDown, while platform_ exists.
  void ExpectNothingOpen(const EmulatedUsbDevice& device) {
    ::ExpectNothingOpen(*platform_, device);
  }

  // Declaration order matters: the clock comes first because activeClock_ and the firmware refer
  // to it, and members are destroyed in reverse order, so it outlives them.
  VirtualClock clock_{50};
  ScopedActiveClock activeClock_{clock_};
  EmulatedUsbBus bus_;
  std::shared_ptr<BootloaderFirmware> firmware_;
  std::unique_ptr<LibusbPlatform> platform_;
  ImageFolder images_;
};

TEST_F(JobsOverLibusbTest, DetectReportsTheSampleDeviceLineForLine) {
  EmulatedUsbDevice& device = Plug();
  Start();
  RecordingWindow window;
  EXPECT_EQ(RunDetectJob(window), JobOutcome::kSucceeded);
  EXPECT_EQ(Lines(window), expected_log::SampleDetectLog());
  // Detection only reads from the device, so it owes no restart, unlike an update.
  EXPECT_EQ(firmware_->RestartCount(), 0);
  ExpectNothingOpen(device);
}

TEST_F(JobsOverLibusbTest, DetectWithNoDeviceIsNotFound) {
  Start();
  RecordingWindow window;
  EXPECT_EQ(RunDetectJob(window), JobOutcome::kFailed);
  EXPECT_EQ(Lines(window), expected_log::DetectNotFoundLog());
}

struct UpdateCase {
  const char* name;
  Processor target;
  JobResult (*job)(JobWindow&, const JobRequest&);
  std::uint8_t addressRequest;
  // Flash address of the first block; block i is expected at base + i * FlashBlockSize.
  std::uint32_t base;
};

class UpdateOverLibusbTest : public JobsOverLibusbTest,
                             public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateOverLibusbTest, AMultiBlockImageLandsInFlashAtItsBigEndianAddresses) {
  const UpdateCase& c = GetParam();
  EmulatedUsbDevice& device = Plug();
  Start();
  std::vector<std::uint8_t> padded;
  // 70 whole blocks and 100 bytes: 71 blocks, the last one padded.
  const std::string path = WriteImage(70 * FlashBlockSize + 100, &padded);
  RecordingWindow window(path);
  EXPECT_EQ(c.job(window, window.Request()), JobOutcome::kSucceeded);
  EXPECT_EQ(Lines(window), expected_log::UpdateLog(c.target));

  const std::vector<std::uint8_t> flash = firmware_->Flash(c.target);
  ASSERT_GE(flash.size(), padded.size());
  // Compares the padded image, so the zero fill of the last block must have reached flash too.
  EXPECT_TRUE(std::equal(padded.begin(), padded.end(), flash.begin()));
  const std::vector<std::vector<std::uint8_t>> addresses = device.VendorOutData(c.addressRequest);
  // Fatal on mismatch; one address request is due per block, the padded one included.
  ASSERT_EQ(addresses.size(), 71u);
  for (std::uint32_t i = 0; i < addresses.size(); ++i) {
    EXPECT_EQ(addresses[i], BlockAddress(c.base + i * FlashBlockSize)) << "block " << i;
  }
  EXPECT_EQ(device.BulkCount(), 71);
  EXPECT_EQ(firmware_->RestartCount(), 1);
  ExpectNothingOpen(device);
}

INSTANTIATE_TEST_SUITE_P(Targets, UpdateOverLibusbTest,
                         ::testing::Values(UpdateCase{"Dsp", Processor::kDsp, RunUpdateDspJob,
                                                      reqBlockAddressDsp, kDspFlashBase},
                                           UpdateCase{"Ui", Processor::kUi, RunUpdateUiJob,
                                                      reqBlockAddressUi, kUiFlashBase}),
                         [](const ::testing::TestParamInfo<UpdateCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(JobsOverLibusbTest, AGoodPackageIsCheckedAgainstTheDeviceAndLandsInFlash) {
  EmulatedUsbDevice& device = Plug();
  Start();
  const TestKey key = MakeTestKey();
  const std::vector<std::uint8_t> image = PatternBytes(10 * FlashBlockSize + 7);
  const std::string path =
      images_.Write("fw.vfw", PackSigned(SimPackInput(image, {}), key.secret).value());
  RecordingWindow window(path);
  UpdatePolicy policy;
  policy.trustedKeys = {key.pub};
  JobRequest request = window.Request();
  request.policy = std::make_shared<const UpdatePolicy>(policy);
  EXPECT_EQ(RunUpdateJob(window, Processor::kDsp, request), JobOutcome::kSucceeded);
  EXPECT_EQ(Lines(window),
            expected_log::UpdateLog(
                Processor::kDsp, {},
                expected_log::PackageCheckLines("1.2.3.5 r, release 7", KeyIdText(key.pub.id))));
  const std::vector<std::uint8_t> flash = firmware_->Flash(Processor::kDsp);
  ASSERT_GE(flash.size(), image.size());
  // Only the image's own bytes are compared here, not the fill after its last 7 bytes.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  // Ten whole blocks and 7 bytes make 11 transfers.
  EXPECT_EQ(device.BulkCount(), 11);
  ExpectNothingOpen(device);
}

TEST_F(JobsOverLibusbTest, APackageForOtherHardwareErasesNothing) {
  EmulatedUsbDevice& device = Plug();
  Start();
  const TestKey key = MakeTestKey();
  PackInput input = SimPackInput(PatternBytes(3 * FlashBlockSize), {});
  // A hardware version the sample device does not report, so the job must stop at the device
  // check, before the first erase request.
  input.hardware = {"3.0"};
  RecordingWindow window(images_.Write("fw.vfw", PackSigned(input, key.secret).value()));
  UpdatePolicy policy;
  policy.trustedKeys = {key.pub};
  JobRequest request = window.Request();
  request.policy = std::make_shared<const UpdatePolicy>(policy);
  EXPECT_EQ(RunUpdateJob(window, Processor::kDsp, request), JobOutcome::kFailed);
  EXPECT_EQ(Lines(window).back(), "Check device...Wrong hardware version!");
  EXPECT_TRUE(device.VendorOutData(reqEraseDsp).empty());
  EXPECT_EQ(device.BulkCount(), 0);
  // Nothing was erased, so the job leaves the device without restarting it.
  EXPECT_EQ(firmware_->RestartCount(), 0);
  ExpectNothingOpen(device);
}

TEST_F(JobsOverLibusbTest, AStalledStatusPollLogsADotAndTheWaitGoesOn) {
  EmulatedUsbDevice& device = Plug();
  device.StallVendorRequest(reqEraseStatusDsp, 2);
  Start();
  std::vector<std::uint8_t> padded;
  RecordingWindow window(WriteImage(3 * FlashBlockSize, &padded));
  EXPECT_EQ(RunUpdateDspJob(window, window.Request()), JobOutcome::kSucceeded);
  const std::vector<std::string> lines = Lines(window);
  ASSERT_GE(lines.size(), 6u);
  // Three dots belong to the line's own text and two are added by the two stalled polls.
  EXPECT_EQ(lines[5], "Waiting erase completion.....Done.");
  EXPECT_EQ(lines.back(), "Restart to normal mode...Done.");
  ExpectNothingOpen(device);
}

TEST_F(JobsOverLibusbTest, ABulkTransferThatNeverCompletesIsCancelledAtTheLimit) {
  EmulatedUsbDevice& device = Plug();
  // Transfers count from 0: numbers 0 to 4 complete and number 5, the sixth, hangs, hence the
  // BulkCount of 6 below.
  device.HoldBulkFrom(5);
  ScopedBulkLimit shortLimit(200);  // real milliseconds: libusb waits in real time
  Start();
  std::vector<std::uint8_t> padded;
  RecordingWindow window(WriteImage(64 * FlashBlockSize, &padded));
  EXPECT_EQ(RunUpdateDspJob(window, window.Request()), JobOutcome::kFailed);
  const std::vector<std::string> lines = Lines(window);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Write firmware...Error!");
  EXPECT_EQ(device.BulkCount(), 6);  // no block after the one that hung
  EXPECT_EQ(device.DiscardCount(), 1);
  EXPECT_EQ(firmware_->RestartCount(), 1);  // close-down still restarts the device
  ExpectNothingOpen(device);
}

TEST_F(JobsOverLibusbTest, UnpluggedDuringTheBlockLoopEndsInErrorWithNothingLeftOpen) {
  EmulatedUsbDevice& device = Plug();
  // Well short of the image's 64 blocks, so the device leaves in the middle of the write loop.
  device.UnplugAfterBulk(20);
  Start();
  std::vector<std::uint8_t> padded;
  RecordingWindow window(WriteImage(64 * FlashBlockSize, &padded));
  EXPECT_EQ(RunUpdateDspJob(window, window.Request()), JobOutcome::kFailed);
  const std::vector<std::string> lines = Lines(window);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Write firmware...Error!");
  EXPECT_TRUE(device.Gone());
  EXPECT_EQ(firmware_->RestartCount(), 0);  // the restart could not reach it
  ExpectNothingOpen(device);

  // The next job finds nothing (the device has left the bus) and says so.
  bus_.Remove(device);
  // Removal takes a moment to show, so this probes until opening fails, for up to 200 tries 10 ms
  // apart, about two seconds. If the device still opens after that, the detect job below reports
  // the failure.
  for (int i = 0; i < 200; ++i) {
    DeviceHandle probe = kInvalidDeviceHandle;
    if (OpenBootloader(probe) != 0) break;
    // A probe that did open must be closed again, or its handle would stay open into the next try
    // and the next job.
    CloseDevice(probe);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A fresh window, so the second job's log is compared without the first job's lines.
  RecordingWindow next;
  EXPECT_EQ(RunDetectJob(next), JobOutcome::kFailed);
  EXPECT_EQ(Lines(next), expected_log::DetectNotFoundLog());
}

}  // namespace
