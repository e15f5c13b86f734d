#pragma once

// The device seam's contract, one suite for every realisation that can run on
// the machine: each realisation's test program instantiates it with a rig that
// attaches one bootloader device to it.
//
//   INSTANTIATE_TEST_SUITE_P(Sim, SeamContractTest, ::testing::Values(simRealisation));
//   INSTANTIATE_TEST_SUITE_P(Sim, SeamDeviceContractTest, ::testing::Values(simRealisation));
// SeamContractTest needs a listed device only; SeamDeviceContractTest needs one
// that opens and answers.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/DevicePlatform.h"

class BootloaderFirmware;

// One realisation with one bootloader device attached.
class SeamRig {
 public:
  virtual ~SeamRig() = default;
  virtual DevicePlatform& Platform() = 0;
  // The path the device is listed under.
  virtual std::string DevicePath() = 0;
  // A path at which no device is.
  virtual std::string AbsentPath() = 0;
  // The simulated firmware behind the device; null where no device of ours
  // stands behind the path (a registry entry under Wine), which then does not
  // open: such a realisation instantiates SeamContractTest only.
  virtual BootloaderFirmware* Firmware() = 0;
};

struct SeamRealisation {
  std::string name;
  std::function<std::unique_ptr<SeamRig>()> make;
};

inline void PrintTo(const SeamRealisation& r, std::ostream* os) {
  *os << r.name;
}

inline std::string SeamRealisationName(const ::testing::TestParamInfo<SeamRealisation>& info) {
  return info.param.name;
}

class SeamContractTest : public ::testing::TestWithParam<SeamRealisation> {
 protected:
  void SetUp() override;
  void TearDown() override;

  DevicePlatform& Platform() { return rig_->Platform(); }
  // Opens the device and runs the open-time requests.
  DeviceHandle OpenReady();

  // Submits the request on a fresh completion and waits for its end; the
  // completion's state and the bytes moved. The completion is released.
  CompletionState Run(DeviceHandle handle, const TransferRequest& request,
                      std::uint32_t* bytes = nullptr);

  std::unique_ptr<SeamRig> rig_;
};

class SeamDeviceContractTest : public SeamContractTest {
 protected:
  void SetUp() override;
};
