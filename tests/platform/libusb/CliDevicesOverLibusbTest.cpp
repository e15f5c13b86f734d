// vela-manager-cli with three emulated devices on the bus, through libusb: the
// list, and updates that reach only the device chosen by path or serial
// number, also two at once from two processes.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <linux/capability.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bootloader/DeviceDetails.h"
#include "bootloader/Requests.h"
#include "tests/platform/libusb/EmulatedUsbBus.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/IdentityRecord.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/VirtualClock.h"

#ifndef VELA_CLI_PATH
#error "VELA_CLI_PATH names the program under test"
#endif

namespace {

// asUser takes away root's licence to open any file for the program.
ChildResult RunCli(const std::vector<std::string>& args, bool asUser = false) {
  ChildOptions options;
  if (asUser) {
    options.beforeExec = [] {
      prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
      prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    };
  }
  std::string asan = "ASAN_OPTIONS=";
  if (const char* inherited = std::getenv("ASAN_OPTIONS")) asan += std::string(inherited) + ":";
  asan += "verify_asan_link_order=0";
  options.env.push_back(asan);
  options.quietLimitMs = 30000;  // the CTest timeout is the backstop
  return RunChild(VELA_CLI_PATH, args, options);
}

class CliDevicesOverLibusbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EmulatedUsbBus::InMockEnvironment()) << "run under libumockdev-preload.so.0";
    for (std::uint8_t port = 1; port <= 3; ++port) {
      auto firmware = std::make_shared<BootloaderFirmware>(clock_);
      IdentityRecord record;
      record.serialNumber = "S" + std::to_string(port);
      firmware->SetDetails(record.Bytes());
      BootloaderFirmware::EraseBehaviour erase;
      erase.durationMs = 0;
      firmware->SetEraseBehaviour(Processor::kDsp, erase);
      firmware->SetEraseBehaviour(Processor::kUi, erase);
      devices_.push_back(&bus_.AddDevice({port}, firmware));
    }
  }

  EmulatedUsbDevice& Device(int port) { return *devices_[static_cast<std::size_t>(port - 1)]; }

  // Only the identity was read (for --serial) or nothing at all, not even an
  // open (for --device).
  void ExpectNoUpdate(int port, std::size_t identityReads) {
    EmulatedUsbDevice& d = Device(port);
    if (identityReads == 0) {
      EXPECT_EQ(d.OpenCount(), 0) << port;
    }
    EXPECT_EQ(d.VendorOutData(reqDetailsStart).size(), identityReads) << port;
    EXPECT_EQ(d.Firmware().ConnectCount(), 0) << port;
    EXPECT_EQ(d.Firmware().EraseCount(Processor::kDsp), 0) << port;
    EXPECT_EQ(d.Firmware().EraseCount(Processor::kUi), 0) << port;
    EXPECT_EQ(d.BulkCount(), 0) << port;
    EXPECT_EQ(d.Firmware().RestartCount(), 0) << port;
  }

  void ExpectFlash(int port, Processor target, const std::vector<std::uint8_t>& image) {
    const std::vector<std::uint8_t> flash = Device(port).Firmware().Flash(target);
    ASSERT_GE(flash.size(), image.size()) << port;
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin())) << port;
    EXPECT_EQ(Device(port).Firmware().RestartCount(), 1) << port;
  }

  VirtualClock clock_;
  EmulatedUsbBus bus_;
  std::vector<EmulatedUsbDevice*> devices_;
  ImageFolder images_;
};

TEST_F(CliDevicesOverLibusbTest, ListShowsTheThreeDevicesInBusOrder) {
  const ChildResult r = RunCli({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "usb:1-1  serial S1  DSP 1.2.3.4 d  HW 0.2  UI 2.0.1.7\n"
            "usb:1-2  serial S2  DSP 1.2.3.4 d  HW 0.2  UI 2.0.1.7\n"
            "usb:1-3  serial S3  DSP 1.2.3.4 d  HW 0.2  UI 2.0.1.7\n");
  const ChildResult paths = RunCli({"list", "--paths"});
  EXPECT_EQ(paths.out, "usb:1-1\nusb:1-2\nusb:1-3\n");
  for (int port = 1; port <= 3; ++port) ExpectNoUpdate(port, 2);
}

TEST_F(CliDevicesOverLibusbTest, ListNamesTheDeviceThisUserMayNotOpenWithTheUdevRule) {
  Device(2).DenyAccess();
  const ChildResult r = RunCli({"list"}, true);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string denied = "usb:1-2  cannot be read: access denied (";
  EXPECT_NE(r.out.find("usb:1-1  serial S1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(denied), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("70-vela-bootloader.rules"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("usb:1-3  serial S3"), std::string::npos) << r.out;
}

// One device chosen by serial number or by path: only it is written. With
// --serial every device's identity is read once to find it; with --device the
// others are not even opened.
struct ChoiceCase {
  const char* name;
  const char* option;
  const char* value;
  const char* command;
  Processor processor;
  std::uint32_t blocks;
  int chosen;
  std::size_t identityReadsOfOthers;
};

class CliDeviceChoiceOverLibusbTest : public CliDevicesOverLibusbTest,
                                      public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(CliDeviceChoiceOverLibusbTest, UpdatesOnlyTheChosenDevice) {
  const ChoiceCase& c = GetParam();
  const std::vector<std::uint8_t> image = PatternBytes(c.blocks * FlashBlockSize);
  const ChildResult r =
      RunCli({"--quiet", c.option, c.value, c.command, images_.Write("a.bin", image)});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  ExpectFlash(c.chosen, c.processor, image);
  for (int port = 1; port <= 3; ++port) {
    if (port != c.chosen) ExpectNoUpdate(port, c.identityReadsOfOthers);
  }
}

INSTANTIATE_TEST_SUITE_P(Choices, CliDeviceChoiceOverLibusbTest,
                         ::testing::Values(ChoiceCase{"Serial", "--serial", "S2", "update-dsp",
                                                      Processor::kDsp, 9, 2, 1},
                                           ChoiceCase{"Device", "--device", "usb:1-3", "update-ui",
                                                      Processor::kUi, 5, 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both by path, as on a production line: each process opens only its own
// device. (With --serial a process reads every device's identity, so it would
// open the other's device while that is being written; the emulation cannot
// keep the requests of two processes on one device apart, so that is left to
// the simulated tests, where one process sees one bus.)
TEST_F(CliDevicesOverLibusbTest, TwoProcessesUpdateTwoDevicesAtOnce) {
  // Slow enough that the two runs overlap.
  Device(1).SetCompletionDelay(std::chrono::milliseconds(2));
  Device(3).SetCompletionDelay(std::chrono::milliseconds(2));
  const std::vector<std::uint8_t> first = PatternBytes(40 * FlashBlockSize);
  std::vector<std::uint8_t> second = first;
  std::reverse(second.begin(), second.end());
  const std::string firstFile = images_.Write("first.bin", first);
  const std::string secondFile = images_.Write("second.bin", second);
  ChildResult a;
  ChildResult b;
  // --wait as on a production line: under the emulation a process started at
  // the same moment as another now and then finds the bus empty at first.
  std::thread runA([&] {
    a = RunCli({"--quiet", "--wait", "10", "--device", "usb:1-1", "update-dsp", firstFile});
  });
  std::thread runB([&] {
    // Two programs that start in the same instant under the emulation now and
    // then leave one of them with an empty bus for good; a moment apart, the
    // runs still overlap (80 requests of 2 ms each).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    b = RunCli({"--quiet", "--wait", "10", "--device", "usb:1-3", "update-dsp", secondFile});
  });
  runA.join();
  runB.join();
  EXPECT_EQ(a.status, 0) << a.out << a.err;
  EXPECT_EQ(b.status, 0) << b.out << b.err;
  ExpectFlash(1, Processor::kDsp, first);
  ExpectFlash(3, Processor::kDsp, second);
  ExpectNoUpdate(2, 0);
}

}  // namespace
