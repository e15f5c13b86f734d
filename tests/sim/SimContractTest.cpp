// The seam's contract on the simulated driver.

#include "sim/SimPlatform.h"
#include "tests/platform/contract/SeamContract.h"
#include "tests/support/VirtualClock.h"

namespace {

// Fits SimPlatform to the contract suites. Each rig owns its clock and a driver with one default
// device, which is why Firmware can use index 0.
class SimRig final : public SeamRig {
 public:
  SimRig() { sim_.AddDevice({}); }
  DevicePlatform& Platform() override { return sim_; }
  // Matches the device added in the constructor, as both come from a default spec.
  std::string DevicePath() override { return SimDeviceSpec{}.path; }
  std::string AbsentPath() override { return "\\\\?\\sim#vela#9"; }
  BootloaderFirmware* Firmware() override { return &sim_.Firmware(0); }

 private:
  VirtualClock clock_;
  SimPlatform sim_{clock_};
};

// The factory returns a new rig on each call, so no device state is shared between rigs.
const SeamRealisation kSim{"Sim", [] { return std::make_unique<SimRig>(); }};

INSTANTIATE_TEST_SUITE_P(Sim, SeamContractTest, ::testing::Values(kSim), SeamRealisationName);
INSTANTIATE_TEST_SUITE_P(Sim, SeamDeviceContractTest, ::testing::Values(kSim), SeamRealisationName);

}  // namespace
