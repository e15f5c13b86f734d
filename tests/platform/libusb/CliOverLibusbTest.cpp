// vela-manager-cli as a separate process on the libusb realisation: the
// emulated device lives in this test process, the program reaches it through
// the umockdev preload and the testbed it inherits (UMOCKDEV_DIR).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bootloader/Requests.h"
#include "tests/platform/libusb/EmulatedUsbBus.h"
#include "tests/support/VirtualClock.h"
#include "transport/Discovery.h"

#ifndef VELA_CLI_PATH
#error "VELA_CLI_PATH names the program under test"
#endif

namespace {

struct Result {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Runs the program with the arguments; asUser takes away root's licence to
// open any file for the program (as an ordinary user would run it).
Result RunCli(const std::vector<std::string>& args, bool asUser = false) {
  int outPipe[2];
  int errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
  // A sanitizer build of the program meets the preload first, as the tests do.
  std::string asan = "ASAN_OPTIONS=";
  if (const char* inherited = std::getenv("ASAN_OPTIONS")) asan += std::string(inherited) + ":";
  asan += "verify_asan_link_order=0";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    putenv(asan.data());
    if (asUser) {
      prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
      prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
    }
    std::vector<char*> argv;
    std::string program = VELA_CLI_PATH;
    argv.push_back(program.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  Result r;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, 30000) <= 0) break;  // the CTest timeout is the backstop
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? r.out : r.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

class CliOverLibusbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EmulatedUsbBus::InMockEnvironment()) << "run under libumockdev-preload.so.0";
    char folder[] = "/tmp/vela-libusb-cli-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    firmware_ = std::make_shared<BootloaderFirmware>(clock_);
    firmware_->SetDetails(BootloaderFirmware::SampleDetails());
    BootloaderFirmware::EraseBehaviour erase;
    erase.durationMs = 0;
    firmware_->SetEraseBehaviour(FlashTarget::kDsp, erase);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  VirtualClock clock_;
  EmulatedUsbBus bus_;
  std::shared_ptr<BootloaderFirmware> firmware_;
  std::string folder_;
};

TEST_F(CliOverLibusbTest, UpdateDspExitsZeroAndTheFlashHoldsTheImage) {
  EmulatedUsbDevice& device = bus_.AddDevice({1, 1}, firmware_);
  std::vector<std::uint8_t> image(65 * FlashBlockSize + 3);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 5);
  const std::string path = folder_ + "/dsp.bin";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));

  const Result r = RunCli({"update-dsp", path});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Write firmware...Done."), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Restart to normal mode...Done."), std::string::npos) << r.out;
  std::vector<std::uint8_t> padded = image;
  padded.resize(66 * FlashBlockSize, 0x00);
  const std::vector<std::uint8_t> flash = firmware_->Flash(FlashTarget::kDsp);
  ASSERT_GE(flash.size(), padded.size());
  EXPECT_TRUE(std::equal(padded.begin(), padded.end(), flash.begin()));
  EXPECT_EQ(firmware_->RestartCount(), 1);
  EXPECT_EQ(device.BulkCount(), 66);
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

TEST_F(CliOverLibusbTest, WithoutAProblemNothingIsAddedToStandardError) {
  const Result r = RunCli({"detect"});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Looking for Vela bootloader...Not found!"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("udev"), std::string::npos) << r.err;
}

}  // namespace
