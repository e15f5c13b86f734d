// vela-manager-cli as a separate process on the libusb realisation: the
// emulated device lives in this test process, the program reaches it through
// the umockdev preload and the testbed it inherits (UMOCKDEV_DIR).
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <linux/capability.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bootloader/Requests.h"
#include "tests/platform/libusb/EmulatedUsbBus.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/VirtualClock.h"
#include "transport/Discovery.h"

#ifndef VELA_CLI_PATH
#error "VELA_CLI_PATH names the program under test"
#endif

namespace {

using Result = ChildResult;

// Runs the program with the arguments; asUser takes away root's licence to
// open any file for the program (as an ordinary user would run it).
Result RunCli(const std::vector<std::string>& args, bool asUser = false) {
  ChildOptions options;
  // A sanitizer build of the program meets the preload first, as the tests do.
  std::string asan = "ASAN_OPTIONS=";
  if (const char* inherited = std::getenv("ASAN_OPTIONS")) asan += std::string(inherited) + ":";
  asan += "verify_asan_link_order=0";
  options.env.push_back(asan);
  if (asUser) {
    options.beforeExec = [] {
      prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
      prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    };
  }
  options.quietLimitMs = 30000;  // the CTest timeout is the backstop
  return RunChild(VELA_CLI_PATH, args, options);
}

class CliOverLibusbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EmulatedUsbBus::InMockEnvironment()) << "run under libumockdev-preload.so.0";
    firmware_ = std::make_shared<BootloaderFirmware>(clock_);
    firmware_->SetDetails(BootloaderFirmware::SampleDetails());
    BootloaderFirmware::EraseBehaviour erase;
    erase.durationMs = 0;
    firmware_->SetEraseBehaviour(Processor::kDsp, erase);
  }

  VirtualClock clock_;
  EmulatedUsbBus bus_;
  std::shared_ptr<BootloaderFirmware> firmware_;
  ImageFolder images_;
};

TEST_F(CliOverLibusbTest, UpdateDspExitsZeroAndTheFlashHoldsTheImage) {
  EmulatedUsbDevice& device = bus_.AddDevice({1, 1}, firmware_);
  const std::vector<std::uint8_t> image = PatternBytes(65 * FlashBlockSize + 3);
  const std::string path = images_.Write("dsp.bin", image);

  const Result r = RunCli({"update-dsp", path});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Write firmware...Done."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Restart to normal mode...Done."), std::string::npos) << r.out;
  std::vector<std::uint8_t> padded = image;
  padded.resize(66 * FlashBlockSize, 0x00);
  const std::vector<std::uint8_t> flash = firmware_->Flash(Processor::kDsp);
  ASSERT_GE(flash.size(), padded.size());
  EXPECT_TRUE(std::equal(padded.begin(), padded.end(), flash.begin()));
  EXPECT_EQ(firmware_->RestartCount(), 1);
  EXPECT_EQ(device.BulkCount(), 66);
}

// Pulled out between a block and its address: the address request ends in
// "no device", which is no refusal. Standard error says the device left, and
// nothing of the flash's end.
TEST_F(CliOverLibusbTest, ADevicePulledMidWriteIsSaidToHaveLeftNotToHaveRefused) {
  EmulatedUsbDevice& device = bus_.AddDevice({1, 1}, firmware_);
  // Protocol requests: connect 0, erase 1, the poll 2, then each block's bulk
  // and address: block 5's address is request 14.
  device.FailRequest(14, EmulatedUsbDevice::RequestFault::kUnplug);
  const std::string path = images_.Write("dsp.bin", PatternBytes(66 * FlashBlockSize));

  // Without a journal: its identity read before the job would be the first
  // protocol requests.
  const Result r = RunCli({"--no-journal", "update-dsp", path});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("Write firmware...Error!"), std::string::npos) << r.out;
  EXPECT_TRUE(device.Gone());
  EXPECT_NE(r.err.find("partly written (5 of 66 blocks)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("The device left the bus while the block at 0x08010A00 was written"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("refused"), std::string::npos) << r.err;
}

TEST_F(CliOverLibusbTest, ADeviceTheUserMayNotOpenIsNamedWithTheUdevRule) {
  bus_.AddDevice({3}, firmware_).DenyAccess();
  const Result r = RunCli({"detect"}, /*asUser=*/true);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Looking for Vela bootloader...Not found!"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("usb:1-3"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("70-vela-bootloader.rules"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("udev"), std::string::npos) << "the job log itself is unchanged";
}

TEST_F(CliOverLibusbTest, WithoutAPermissionProblemOnlyWhatToCheckIsAdded) {
  const Result r = RunCli({"detect"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Looking for Vela bootloader...Not found!"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("permission denied"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.rfind("vela-manager-cli: No bootloader device was found. Check that the device "
                        "is attached",
                        0),
            0u)
      << r.err;
}

// What a person attaching a recording to a problem report does: record the
// update against the device, and the replay, with no device, prints the same.
TEST_F(CliOverLibusbTest, AnUpdateRecordedAgainstTheDeviceReplaysWithoutIt) {
  EmulatedUsbDevice& device = bus_.AddDevice({1, 1}, firmware_);
  const std::string image = images_.Write("fw.bin", PatternBytes(8 * FlashBlockSize + 1));
  const std::string recording = images_.Path("r.jsonl").string();
  const Result recorded = RunCli({"--record", recording, "update-dsp", image});
  ASSERT_EQ(recorded.status, 0) << recorded.out << recorded.err;
  EXPECT_EQ(device.BulkCount(), 9);
  bus_.Remove(device);

  const Result replayed = RunCli({"--replay", recording, "update-dsp", image});
  EXPECT_EQ(replayed.status, 0) << replayed.err;
  EXPECT_EQ(replayed.out, recorded.out);
  EXPECT_EQ(replayed.err, recorded.err);
  EXPECT_NE(replayed.out.find("Restart to normal mode...Done."), std::string::npos) << replayed.out;

  const Result nothing = RunCli({"update-dsp", image});
  EXPECT_EQ(nothing.status, 1) << "no device is left to answer without the recording";
}

}  // namespace
