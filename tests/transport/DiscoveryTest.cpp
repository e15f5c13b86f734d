// Finding the bootloader by class and exact description, the open-time request
// sequence with its result codes, and closing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bootloader/Requests.h"
#include "tests/transport/SimFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Tests refer to a device by its place in the order of Add calls, counted from 0, and set up the
// whole device list before they search.
class DiscoveryTest : public SimTransportTest {
 protected:
  // With opens false the simulated device matches but refuses to open, and refusal is the reason
  // the search gets to see.
  std::size_t Add(const std::string& description, const std::string& path, bool opens = true,
                  OpenFailure refusal = OpenFailure::kOther) {
    SimDeviceSpec spec;
    spec.description = description;
    spec.path = path;
    spec.opens = opens;
    spec.refusal = refusal;
    return sim_.AddDevice(spec);
  }
  // Which device the handle reaches: the one whose firmware sees a connect.
  int ConnectsSeenBy(std::size_t device) { return sim_.Firmware(device).ConnectCount(); }
};

// Two searches run here, FindBootloader by itself and the one inside OpenBootloader. Result 1
// means that no device was found, and the caller's handle must stay invalid.
TEST_F(DiscoveryTest, NoDeviceGivesOneAndOpensNothing) {
  DeviceHandle handle = kInvalidDeviceHandle;
  EXPECT_EQ(FindBootloader(), kInvalidDeviceHandle);
  EXPECT_EQ(OpenBootloader(handle), 1);
  EXPECT_EQ(handle, kInvalidDeviceHandle);
  EXPECT_EQ(sim_.OpenCount(), 0);
  EXPECT_EQ(sim_.CloseCount(), 0);
  EXPECT_TRUE(sim_.Transcript().empty());
}

// A matching device is present, so the 1 comes from the failed listing and not from an empty list.
TEST_F(DiscoveryTest, NoListGivesOne) {
  Add(BootloaderId, "p0");
  sim_.SetListFails(true);
  DeviceHandle handle = kInvalidDeviceHandle;
  EXPECT_EQ(OpenBootloader(handle), 1);
  EXPECT_EQ(handle, kInvalidDeviceHandle);
  EXPECT_EQ(sim_.OpenCount(), 0);
}

// Each parameter is a description close to the expected one, or a piece of it, that must not count
// as a match.
class DescriptionMismatchTest : public DiscoveryTest,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(DescriptionMismatchTest, IsPassedOver) {
  Add(GetParam(), "p0");
  DeviceHandle handle = kInvalidDeviceHandle;
  EXPECT_EQ(OpenBootloader(handle), 1);
  EXPECT_EQ(handle, kInvalidDeviceHandle);
  EXPECT_EQ(sim_.OpenCount(), 0);
}

// The texts differ in letter case, a space after, before or doubled inside, a missing last digit,
// an added suffix, or are empty or a mere prefix. Any trimming, case folding or prefix comparison
// in the search would make one of them match.
INSTANTIATE_TEST_SUITE_P(Descriptions, DescriptionMismatchTest,
                         ::testing::Values("vela bootloader, orbis 2014",
                                           "Vela bootloader, ORBIS 2014 ",
                                           " Vela bootloader, ORBIS 2014",
                                           "Vela  bootloader, ORBIS 2014",
                                           "Vela bootloader, ORBIS 201",
                                           "Vela bootloader, ORBIS 2014 (rev B)", "", "Vela"),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

// FindBootloader hands back an open device to which nothing has been sent yet; the open-time
// requests belong to OpenBootloader. The caller owns the handle and has to close it.
TEST_F(DiscoveryTest, DiscoveryListsOnceAndSendsNoOpenTimeRequest) {
  Add("Some other device", "p0");
  Add(BootloaderId, "p1");
  const DeviceHandle handle = FindBootloader();
  ASSERT_NE(handle, kInvalidDeviceHandle);
  EXPECT_EQ(sim_.ListCount(), 1);
  EXPECT_EQ(sim_.OpenCount(), 1) << "the other device is not opened";
  EXPECT_TRUE(sim_.Transcript().empty());
  CloseDevice(handle);
  EXPECT_EQ(sim_.OpenHandleCount(), 0);
}

// Listing does not filter: the other device is in the result too, and IsBootloaderCandidate makes
// the choice afterwards. The order matters because the search takes the first match that opens.
TEST_F(DiscoveryTest, TheCandidateListHoldsEveryDeviceInOrder) {
  Add("Some other device", "p0");
  Add(BootloaderId, "p1");
  const auto candidates = ListDeviceCandidates();
  ASSERT_TRUE(candidates.has_value());
  ASSERT_EQ(candidates->size(), 2u);
  EXPECT_EQ((*candidates)[0].path, "p0");
  EXPECT_FALSE(IsBootloaderCandidate((*candidates)[0]));
  EXPECT_EQ((*candidates)[1].path, "p1");
  EXPECT_TRUE(IsBootloaderCandidate((*candidates)[1]));
  EXPECT_EQ(sim_.OpenCount(), 0) << "listing opens nothing";
}

// The search goes on past both refusals to the third device. The denied path is still reported
// after that success, and the busy device, refused for another reason, does not replace it.
TEST_F(DiscoveryTest, ADeviceRefusedForPermissionIsPassedOverAndRemembered) {
  Add(BootloaderId, "denied", /*opens=*/false, OpenFailure::kAccessDenied);
  Add(BootloaderId, "busy", /*opens=*/false, OpenFailure::kBusy);
  Add(BootloaderId, "p2");
  DeviceHandle handle = kInvalidDeviceHandle;
  ASSERT_EQ(OpenBootloader(handle), 0);
  // Zero here shows that opening sends no connect, so the count of 1 after the write proves that
  // this handle reaches device 2.
  EXPECT_EQ(ConnectsSeenBy(2), 0);
  EXPECT_EQ(VendorWrite(handle, reqConnect, nullptr, 0, 7), 0);
  EXPECT_EQ(ConnectsSeenBy(2), 1);
  EXPECT_EQ(LastDeniedDevicePath(), "denied");
  CloseDevice(handle);
}

// The second search ends at the listing, before it can try a device. The empty path therefore
// shows that old denials are dropped even when a search gets no further than that.
TEST_F(DiscoveryTest, EachSearchForgetsTheDenialsOfTheLastOne) {
  Add(BootloaderId, "denied", /*opens=*/false, OpenFailure::kAccessDenied);
  EXPECT_EQ(FindBootloader(), kInvalidDeviceHandle);
  EXPECT_EQ(LastDeniedDevicePath(), "denied");
  sim_.SetListFails(true);
  EXPECT_EQ(FindBootloader(), kInvalidDeviceHandle);
  EXPECT_EQ(LastDeniedDevicePath(), "");
}

// Both devices would open, so the connect count tells which one was taken, and the open count of 1
// shows that the search stops there.
TEST_F(DiscoveryTest, LowerIndexIsUsedWhenTwoMatch) {
  Add(BootloaderId, "p0");
  Add(BootloaderId, "p1");
  DeviceHandle handle = kInvalidDeviceHandle;
  ASSERT_EQ(OpenBootloader(handle), 0);
  EXPECT_EQ(VendorWrite(handle, reqConnect, nullptr, 0, 7), 0);
  EXPECT_EQ(ConnectsSeenBy(0), 1);
  EXPECT_EQ(ConnectsSeenBy(1), 0);
  EXPECT_EQ(sim_.OpenCount(), 1);
  CloseDevice(handle);
}

// A match that refuses to open does not end the search with an error; the next match is tried.
TEST_F(DiscoveryTest, NextMatchIsUsedWhenTheFirstWillNotOpen) {
  Add(BootloaderId, "p0", /*opens=*/false);
  Add(BootloaderId, "p1");
  DeviceHandle handle = kInvalidDeviceHandle;
  ASSERT_EQ(OpenBootloader(handle), 0);
  EXPECT_EQ(VendorWrite(handle, reqConnect, nullptr, 0, 7), 0);
  EXPECT_EQ(ConnectsSeenBy(0), 0);
  EXPECT_EQ(ConnectsSeenBy(1), 1);
  CloseDevice(handle);
}

// Each of the first three devices fails for a different reason: its description cannot be read, it
// has no interface, or it has another description. The connect reaches device 3, so the single
// open counted is that of p3.
TEST_F(DiscoveryTest, MatchesThatCannotBeReachedArePassedOver) {
  SimDeviceSpec unreadable;
  unreadable.path = "p0";
  unreadable.descriptionReadable = false;
  sim_.AddDevice(unreadable);
  SimDeviceSpec noInterface;
  noInterface.path = "p1";
  noInterface.hasInterface = false;
  sim_.AddDevice(noInterface);
  SimDeviceSpec otherDescription;
  otherDescription.path = "p2";
  otherDescription.description = "Vela application";
  sim_.AddDevice(otherDescription);
  Add(BootloaderId, "p3");
  DeviceHandle handle = kInvalidDeviceHandle;
  ASSERT_EQ(OpenBootloader(handle), 0);
  EXPECT_EQ(VendorWrite(handle, reqConnect, nullptr, 0, 7), 0);
  EXPECT_EQ(ConnectsSeenBy(3), 1);
  EXPECT_EQ(sim_.OpenCount(), 1);
  CloseDevice(handle);
}

// Devices that match but do not open give the same code as no device at all.
TEST_F(DiscoveryTest, NoMatchThatOpensGivesOne) {
  Add(BootloaderId, "p0", false);
  Add(BootloaderId, "p1", false);
  DeviceHandle handle = kInvalidDeviceHandle;
  EXPECT_EQ(OpenBootloader(handle), 1);
  EXPECT_EQ(handle, kInvalidDeviceHandle);
  EXPECT_EQ(sim_.OpenHandleCount(), 0);
}

// The five requests are a prepare, three descriptor reads and a finish. Their order is also the
// numbering of the steps in the failure tests below.
TEST_F(DiscoveryTest, OpenSendsTheFiveRequestsInOrder) {
  Add(BootloaderId, "p0");
  DeviceHandle handle = kInvalidDeviceHandle;
  ASSERT_EQ(OpenBootloader(handle), 0);
  EXPECT_NE(handle, kInvalidDeviceHandle);
  const auto t = sim_.Transcript();
  ASSERT_EQ(t.size(), 5u);
  const SimRequestKind kinds[] = {SimRequestKind::kOpenPrepare, SimRequestKind::kGetDescriptor,
                                  SimRequestKind::kGetDescriptor, SimRequestKind::kGetDescriptor,
                                  SimRequestKind::kOpenFinish};
  // Types 1 and 2 are the USB device and configuration descriptors; 0 stands where the request is
  // not a descriptor read. The configuration is read twice: first its 9-byte header, then as many
  // bytes as wTotalLength in that header reports, here 32.
  const std::uint8_t types[] = {0, 1, 2, 2, 0};
  const std::uint32_t capacities[] = {0, 18, 9, 32, 0};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t[i].kind, kinds[i]);
    EXPECT_EQ(t[i].descriptorType, types[i]);
    EXPECT_EQ(t[i].length, capacities[i]);
    EXPECT_FALSE(t[i].asynchronous);
    EXPECT_TRUE(t[i].accepted);
  }
  EXPECT_FALSE(t[4].buffer);
  EXPECT_EQ(sim_.OpenHandleCount(), 1);
  CloseDevice(handle);
  EXPECT_EQ(sim_.OpenHandleCount(), 0);
}

// The expected code is the index plus 2, because 1 already means that no device was found: index 0
// gives 2 and index 4 gives 6.
struct StepFailure {
  std::size_t step;  // transcript index of the failing request
  SimFault fault;
  std::uint16_t code;
};

void PrintTo(const StepFailure& c, std::ostream* os) {
  *os << "step " << c.step + 1 << " fault " << static_cast<int>(c.fault) << " gives " << c.code;
}

class OpenStepFailureTest : public DiscoveryTest,
                            public ::testing::WithParamInterface<StepFailure> {};

// The failing request is itself in the transcript, so a failure at index 3 leaves four entries.
// OpenBootloader closes the device itself on failure, since the caller gets no handle to close.
TEST_P(OpenStepFailureTest, GivesItsCodeClosesAndSendsNothingLater) {
  const StepFailure& c = GetParam();
  Add(BootloaderId, "p0");
  sim_.InjectFault({.fault = c.fault, .requestIndex = c.step});
  DeviceHandle handle = kInvalidDeviceHandle;
  EXPECT_EQ(OpenBootloader(handle), c.code);
  EXPECT_EQ(handle, kInvalidDeviceHandle);
  EXPECT_EQ(sim_.Transcript().size(), c.step + 1);
  EXPECT_EQ(sim_.OpenCount(), 1);
  EXPECT_EQ(sim_.CloseCount(), 1);
  EXPECT_EQ(sim_.OpenHandleCount(), 0);
}

// The code depends on the step and not on the kind of fault: at index 3 a refused request and one
// that never completes both give 5. The latter also shows that the wait for a reply ends by
// itself.
INSTANTIATE_TEST_SUITE_P(Steps, OpenStepFailureTest,
                         ::testing::Values(StepFailure{0, SimFault::kRefuseAtSubmit, 2},
                                           StepFailure{1, SimFault::kRefuseAtSubmit, 3},
                                           StepFailure{2, SimFault::kRefuseAtSubmit, 4},
                                           StepFailure{3, SimFault::kRefuseAtSubmit, 5},
                                           StepFailure{4, SimFault::kRefuseAtSubmit, 6},
                                           StepFailure{0, SimFault::kCompleteWithFailure, 2},
                                           StepFailure{2, SimFault::kCompleteWithFailure, 4},
                                           StepFailure{4, SimFault::kCompleteWithFailure, 6},
                                           StepFailure{3, SimFault::kNeverComplete, 5}),
                         [](const auto& info) {
                           // GoogleTest needs unique names of plain letters and digits. The step
                           // alone repeats, so the fault's number is added.
                           return "Step" + std::to_string(info.param.step + 1) + "Fault" +
                                  std::to_string(static_cast<int>(info.param.fault));
                         });

// A configuration descriptor whose header reports the given wTotalLength.
Bytes Configuration(std::uint16_t totalLength, std::size_t actualSize) {
  // The filler is not zero, so bytes beyond the header cannot pass for cleared memory. actualSize
  // must be at least 4, because the header bytes are written by index.
  Bytes d(actualSize, 0xEE);
  d[0] = 9;
  d[1] = 2;
  // USB sends wTotalLength low byte first: 101 is stored as 0x65, 0x00.
  d[2] = static_cast<std::uint8_t>(totalLength & 0xFF);
  d[3] = static_cast<std::uint8_t>(totalLength >> 8);
  return d;
}

// totalLength is what the header claims and actualSize is how much the device has to send. They
// are set apart so that a test can make the two disagree.
struct TotalLengthCase {
  std::uint16_t totalLength;
  std::size_t actualSize;
  std::uint16_t code;
};

void PrintTo(const TotalLengthCase& c, std::ostream* os) {
  *os << "wTotalLength " << c.totalLength << " of " << c.actualSize << " gives " << c.code;
}

class TotalLengthTest : public DiscoveryTest,
                        public ::testing::WithParamInterface<TotalLengthCase> {};

// The header read in step 3 decides the length asked for in step 4, so the transcript shows how
// the reported total was used. A code of 5 belongs to step 4, whether it was sent or not.
TEST_P(TotalLengthTest, StepFourAsksForWhatTheHeaderReports) {
  const TotalLengthCase& c = GetParam();
  Add(BootloaderId, "p0");
  sim_.Firmware().SetConfigurationDescriptor(Configuration(c.totalLength, c.actualSize));
  DeviceHandle handle = kInvalidDeviceHandle;
  EXPECT_EQ(OpenBootloader(handle), c.code);
  const auto t = sim_.Transcript();
  if (c.totalLength > 100) {
    // Too long for the descriptor buffer: step 4 is not sent at all.
    EXPECT_EQ(t.size(), 3u);
  } else {
    ASSERT_GE(t.size(), 4u);
    EXPECT_EQ(t[3].length, c.totalLength);
    // The reply is capped by the length asked for: with 40 reported and 200 available, at most 40
    // bytes may arrive.
    EXPECT_LE(t[3].data.size(), c.totalLength);
  }
  if (c.code == 0) {
    EXPECT_NE(handle, kInvalidDeviceHandle);
    CloseDevice(handle);
  } else {
    EXPECT_EQ(handle, kInvalidDeviceHandle);
  }
  EXPECT_EQ(sim_.OpenHandleCount(), 0);
}

// 100 and 101 lie on either side of the buffer's limit. A total of 5 is shorter than the header
// itself and is still accepted. A total of 0 fails with 5 as well, but leaves a fourth transcript
// entry of length 0, while 101 stops after three.
INSTANTIATE_TEST_SUITE_P(Lengths, TotalLengthTest,
                         ::testing::Values(TotalLengthCase{32, 32, 0}, TotalLengthCase{25, 25, 0},
                                           TotalLengthCase{100, 100, 0}, TotalLengthCase{5, 9, 0},
                                           TotalLengthCase{101, 101, 5},
                                           TotalLengthCase{0xFFFF, 120, 5},
                                           // A device that sends more than it reports.
                                           TotalLengthCase{40, 200, 0},
                                           // Zero bytes cannot be asked for.
                                           TotalLengthCase{0, 9, 5}),
                         [](const auto& info) {
                           return "Total" + std::to_string(info.param.totalLength) + "Sent" +
                                  std::to_string(info.param.actualSize);
                         });

// The reply before this one is the device descriptor, which is longer than two bytes. If its bytes
// were left in the buffer, those at offsets 2 and 3 would be taken for the total length.
TEST_F(DiscoveryTest, ShortConfigurationHeaderIsNotReadFromAnEarlierReply) {
  Add(BootloaderId, "p0");
  // Two bytes of header only: wTotalLength is not there to be read.
  sim_.Firmware().SetConfigurationDescriptor({0x09, 0x02});
  DeviceHandle handle = kInvalidDeviceHandle;
  EXPECT_EQ(OpenBootloader(handle), 5);
  const auto t = sim_.Transcript();
  ASSERT_EQ(t.size(), 4u);
  // The missing length counts as 0, which step 4 cannot ask for, hence code 5.
  EXPECT_EQ(t[3].length, 0u);
}

// Callers may close without first checking that the open succeeded.
TEST_F(DiscoveryTest, CloseDeviceOnInvalidHandleDoesNothing) {
  Add(BootloaderId, "p0");
  DeviceHandle handle = kInvalidDeviceHandle;
  CloseDevice(handle);
  EXPECT_EQ(handle, kInvalidDeviceHandle);
  EXPECT_EQ(sim_.CloseCount(), 0);
  EXPECT_TRUE(sim_.Transcript().empty());
}

// Three listings for three opens show that no earlier result is reused, so a device that is
// plugged in or removed between two opens is noticed.
TEST_F(DiscoveryTest, EveryOpenWalksTheListAnew) {
  Add(BootloaderId, "p0");
  for (int i = 0; i < 3; ++i) {
    DeviceHandle handle = kInvalidDeviceHandle;
    ASSERT_EQ(OpenBootloader(handle), 0);
    CloseDevice(handle);
  }
  EXPECT_EQ(sim_.OpenCount(), 3);
  EXPECT_EQ(sim_.CloseCount(), 3);
  EXPECT_EQ(sim_.ListCount(), 3);
}

}  // namespace
