// The rollback floor: a package of a lower release than the one the records
// hold for the unit is older, whatever its build says, unless older ones are
// allowed; with no records the device's build alone decides.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bootloader/DeviceDetails.h"
#include "jobs/UpdateImage.h"
#include "tests/support/ParamNames.h"

namespace {

using param_names::PrintTo;

struct FloorCase {
  const char* name;
  std::optional<std::uint64_t> recorded;  // the floor the records give; none: no records
  std::uint64_t sequence;                 // the package's release
  bool allowOlder;
  UpdateRefusal refusal;
  bool older;
};

class RollbackFloorTest : public ::testing::TestWithParam<FloorCase> {};

TEST_P(RollbackFloorTest, ALowerReleaseThanRecordedIsOlder) {
  const FloorCase& c = GetParam();
  DeviceDetails unit;
  unit.deviceId = "VELA";
  unit.hwVersionMinor = 2;
  unit.dspBuild = {1, 2, 3, 4};
  unit.serialNumber = "A1";
  PackageFacts package;
  package.device = "VELA";
  package.hardware = {"0.2"};
  package.version = *ParseFirmwareVersion("1.2.3.9 r", PackageCpu::kDsp);  // newer than the build
  package.versionText = "1.2.3.9 r";
  package.sequence = c.sequence;
  UpdatePolicy policy;
  policy.allowOlder = c.allowOlder;
  int asked = 0;
  if (c.recorded != std::optional<std::uint64_t>(0)) {
    policy.recordedSequence = [&](const DeviceDetails& details, Processor processor) {
      ++asked;
      EXPECT_EQ(details.serialNumber, "A1");
      EXPECT_EQ(processor, Processor::kDsp);
      return c.recorded;
    };
  }
  const DeviceFit fit = CheckDeviceFit(package, unit, Processor::kDsp, policy);
  EXPECT_EQ(fit.refusal, c.refusal);
  EXPECT_EQ(fit.older, c.older);
  EXPECT_EQ(asked, policy.recordedSequence ? 1 : 0);
  EXPECT_EQ(fit.installed.find("recorded") != std::string::npos, c.older) << fit.installed;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RollbackFloorTest,
    ::testing::Values(FloorCase{"lower", 7, 3, false, UpdateRefusal::kOlder, true},
                      FloorCase{"lower_allowed", 7, 3, true, UpdateRefusal::kNone, true},
                      FloorCase{"same_release", 7, 7, false, UpdateRefusal::kNone, false},
                      FloorCase{"higher", 7, 8, false, UpdateRefusal::kNone, false},
                      FloorCase{"nothing_recorded", std::nullopt, 1, false, UpdateRefusal::kNone,
                                false},
                      // 0 stands for a front end that keeps no records: the floor is not asked.
                      FloorCase{"no_records", 0, 1, false, UpdateRefusal::kNone, false}),
    param_names::ByName{});

}  // namespace
