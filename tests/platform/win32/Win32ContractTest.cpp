// The seam's contract on the Win32 realisation as far as Wine allows: Wine
// attaches no device of ours, so the rig lists an entry of Wine's device
// registry whose path does not open, and the suite that needs an open device
// (SeamDeviceContractTest) is not instantiated here.

#include "platform/BootloaderDevice.h"
#include "platform/win32/Win32DevicePlatform.h"
#include "tests/platform/contract/SeamContract.h"
#include "tests/platform/win32/RegisteredDevice.h"

namespace {

class Win32Rig final : public SeamRig {
 public:
  DevicePlatform& Platform() override { return platform_; }
  std::string DevicePath() override { return device_.InterfacePath(); }
  std::string AbsentPath() override { return "\\\\.\\pipe\\vela-contract-absent"; }
  BootloaderFirmware* Firmware() override { return nullptr; }

 private:
  RegisteredDevice device_{BootloaderInterfaceClass, "ROOT\\VELABOOT\\0042", BootloaderId};
  Win32DevicePlatform platform_;
};

INSTANTIATE_TEST_SUITE_P(Win32, SeamContractTest,
                         ::testing::Values(SeamRealisation{
                             "Win32", [] { return std::make_unique<Win32Rig>(); }}),
                         SeamRealisationName);

}  // namespace

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SeamDeviceContractTest);
