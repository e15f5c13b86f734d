// What every realisation of the device seam does the same way: what it lists,
// why an open fails, each typed request carried to the device and its reply,
// refusals at submission, and completions that keep their outcome.

#include "tests/platform/contract/SeamContract.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "bootloader/Requests.h"
#include "platform/BootloaderDevice.h"
#include "sim/BootloaderFirmware.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Long enough for a device that answers in real time, short enough that a
// request that never ends fails the test instead of hanging it.
constexpr std::uint32_t kWaitMs = 5000;

ControlRequest Control(std::uint8_t type, std::uint8_t request, std::uint16_t value,
                       std::span<std::uint8_t> data) {
  return ControlRequest{
      SetupPacket{type, request, value, 0, static_cast<std::uint16_t>(data.size())}, data};
}

}  // namespace

void SeamContractTest::SetUp() {
  rig_ = GetParam().make();
  ASSERT_NE(rig_, nullptr);
}

void SeamContractTest::TearDown() {
  rig_.reset();
}

void SeamDeviceContractTest::SetUp() {
  SeamContractTest::SetUp();
  ASSERT_NE(rig_->Firmware(), nullptr) << "this realisation has no device that opens";
}

DeviceHandle SeamContractTest::OpenReady() {
  const OpenResult opened = Platform().OpenPath(rig_->DevicePath());
  EXPECT_EQ(opened.failure, OpenFailure::kNone);
  if (opened.handle == kInvalidDeviceHandle) return kInvalidDeviceHandle;
  EXPECT_TRUE(Platform().SendRequest(opened.handle, OpenPrepareRequest{}));
  EXPECT_TRUE(Platform().SendRequest(opened.handle, OpenFinishRequest{}));
  return opened.handle;
}

CompletionState SeamContractTest::Run(DeviceHandle handle, const TransferRequest& request,
                                      std::uint32_t* bytes) {
  const CompletionToken completion = Platform().CreateCompletion();
  EXPECT_NE(completion, kNoCompletion);
  CompletionState state = CompletionState::kFailed;
  const SubmitResult submitted = Platform().Submit(handle, completion, request);
  if (submitted != SubmitResult::kRefused) {
    EXPECT_EQ(Platform().Wait(completion, kWaitMs), WaitResult::kSignalled);
    state = Platform().ReadCompletion(handle, completion, bytes);
  }
  Platform().ReleaseCompletion(completion);
  return state;
}

// --- Discovery and opening --------------------------------------------------------------

TEST_P(SeamContractTest, ListsTheDeviceWithItsDescriptionAndPath) {
  const auto candidates = Platform().ListCandidates(BootloaderInterfaceClass);
  ASSERT_TRUE(candidates.has_value());
  const auto found = std::find_if(candidates->begin(), candidates->end(),
                                  [&](const auto& c) { return c.path == rig_->DevicePath(); });
  ASSERT_NE(found, candidates->end());
  ASSERT_TRUE(found->description.has_value());
  EXPECT_EQ(*found->description, BootloaderId);
  EXPECT_EQ(found->descriptionFailure, OpenFailure::kNone);
}

TEST_P(SeamContractTest, NothingAtThePathIsAbsent) {
  const OpenResult opened = Platform().OpenPath(rig_->AbsentPath());
  EXPECT_EQ(opened.handle, kInvalidDeviceHandle);
  EXPECT_EQ(opened.failure, OpenFailure::kAbsent);
}

TEST_P(SeamDeviceContractTest, TheListedPathOpensAndClosesOnce) {
  const OpenResult opened = Platform().OpenPath(rig_->DevicePath());
  ASSERT_EQ(opened.failure, OpenFailure::kNone);
  ASSERT_NE(opened.handle, kInvalidDeviceHandle);
  Platform().Close(opened.handle);
  // The closed handle is unknown now: its requests are refused, nothing
  // reaches the device, and closing it again or closing -1 does nothing.
  BootloaderFirmware& firmware = *rig_->Firmware();
  const int connects = firmware.ConnectCount();
  EXPECT_FALSE(Platform().SendRequest(opened.handle, OpenPrepareRequest{}));
  const CompletionToken completion = Platform().CreateCompletion();
  ASSERT_NE(completion, kNoCompletion);
  EXPECT_EQ(Platform().Submit(opened.handle, completion,
                              Control(kVendorOutRequestType, reqConnect, 1, {})),
            SubmitResult::kRefused);
  Platform().ReleaseCompletion(completion);
  EXPECT_EQ(firmware.ConnectCount(), connects);
  Platform().Close(opened.handle);
  Platform().Close(kInvalidDeviceHandle);
  // The device was let go: the path opens again and takes its requests.
  const DeviceHandle again = OpenReady();
  EXPECT_NE(again, kInvalidDeviceHandle);
  Platform().Close(again);
}

// --- Open-time requests ---------------------------------------------------------------------

TEST_P(SeamDeviceContractTest, OpenTimeRequestsReadTheDescriptorsIntoTheReplyOnly) {
  const OpenResult opened = Platform().OpenPath(rig_->DevicePath());
  ASSERT_NE(opened.handle, kInvalidDeviceHandle);
  const DeviceHandle h = opened.handle;
  BootloaderFirmware& firmware = *rig_->Firmware();
  std::array<std::uint8_t, 100> reply{};

  EXPECT_TRUE(Platform().SendRequest(h, OpenPrepareRequest{}));
  reply.fill(0xAA);
  ASSERT_TRUE(Platform().SendRequest(h, GetDescriptorRequest{1, std::span(reply).first(18)}));
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 18), firmware.DeviceDescriptor());
  EXPECT_EQ(reply[18], 0xAA) << "nothing beyond the reply span";

  reply.fill(0xAA);
  ASSERT_TRUE(Platform().SendRequest(h, GetDescriptorRequest{2, std::span(reply).first(9)}));
  EXPECT_EQ(reply[9], 0xAA);
  const std::size_t total = reply[2] | (reply[3] << 8);
  const Bytes configuration = firmware.ConfigurationDescriptor();
  ASSERT_EQ(total, configuration.size());
  ASSERT_TRUE(Platform().SendRequest(h, GetDescriptorRequest{2, std::span(reply).first(total)}));
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + total), configuration);
  EXPECT_TRUE(Platform().SendRequest(h, OpenFinishRequest{}));
  Platform().Close(h);
}

TEST_P(SeamDeviceContractTest, ADescriptorOfAnotherTypeOrWithoutRoomIsRefused) {
  const DeviceHandle h = OpenReady();
  ASSERT_NE(h, kInvalidDeviceHandle);
  std::array<std::uint8_t, 18> reply{};
  EXPECT_FALSE(Platform().SendRequest(h, GetDescriptorRequest{3, reply}));
  EXPECT_FALSE(Platform().SendRequest(h, GetDescriptorRequest{1, {}}));
  EXPECT_FALSE(Platform().SendRequest(kInvalidDeviceHandle, GetDescriptorRequest{1, reply}));
  Platform().Close(h);
}

// --- Transfers ---------------------------------------------------------------------------------

TEST_P(SeamDeviceContractTest, AVendorOutRequestCarriesItsValue) {
  const DeviceHandle h = OpenReady();
  ASSERT_NE(h, kInvalidDeviceHandle);
  EXPECT_EQ(Run(h, Control(kVendorOutRequestType, reqConnect, 0x1234, {})),
            CompletionState::kSucceeded);
  EXPECT_EQ(rig_->Firmware()->LastConnectionNumber(), 0x1234);
  Platform().Close(h);
}

TEST_P(SeamDeviceContractTest, AVendorInRequestFillsItsDataStage) {
  const DeviceHandle h = OpenReady();
  ASSERT_NE(h, kInvalidDeviceHandle);
  ASSERT_EQ(Run(h, Control(kVendorOutRequestType, reqDetailsStart, 0, {})),
            CompletionState::kSucceeded);
  std::array<std::uint8_t, kDeviceDetailsSize> details{};
  std::uint32_t bytes = 0;
  EXPECT_EQ(Run(h, Control(kVendorInRequestType, reqDetailsRead, 0, details), &bytes),
            CompletionState::kSucceeded);
  EXPECT_EQ(bytes, kDeviceDetailsSize);
  EXPECT_EQ(details, rig_->Firmware()->Details());
  Platform().Close(h);
}

TEST_P(SeamDeviceContractTest, ABulkBlockReachesTheFlashPipe) {
  const DeviceHandle h = OpenReady();
  ASSERT_NE(h, kInvalidDeviceHandle);
  Bytes block(FlashBlockSize);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 1);
  std::uint32_t bytes = 0;
  EXPECT_EQ(Run(h, BulkOutRequest{kFlashPipe, block}, &bytes), CompletionState::kSucceeded);
  EXPECT_EQ(bytes, FlashBlockSize);
  Platform().Close(h);
}

TEST_P(SeamDeviceContractTest, AStalledRequestEndsWithAFailure) {
  const DeviceHandle h = OpenReady();
  ASSERT_NE(h, kInvalidDeviceHandle);
  // No erase was started: the status request is stalled.
  std::array<std::uint8_t, kEraseStatusSize> status{};
  EXPECT_EQ(Run(h, Control(kVendorInRequestType, reqEraseStatusDsp, 0, status)),
            CompletionState::kFailed);
  Platform().Close(h);
}

struct Refused {
  const char* name;
  std::function<TransferRequest(std::span<std::uint8_t> room)> make;
};

const Refused kRefused[] = {
    {"ControlSpanShorterThanWLength",
     [](std::span<std::uint8_t> room) {
       return ControlRequest{SetupPacket{kVendorInRequestType, reqDetailsRead, 0, 0, 16},
                             room.first(15)};
     }},
    {"ControlSpanLongerThanWLength",
     [](std::span<std::uint8_t> room) {
       return ControlRequest{SetupPacket{kVendorOutRequestType, reqBlockAddressDsp, 0, 0, 4},
                             room.first(8)};
     }},
    {"ControlDataStageMissing",
     [](std::span<std::uint8_t>) {
       return ControlRequest{SetupPacket{kVendorOutRequestType, reqBlockAddressDsp, 0, 0, 8}, {}};
     }},
    {"BulkPipeZero",
     [](std::span<std::uint8_t> room) {
       return BulkOutRequest{0, room};
     }},
    {"BulkPipeBeyondTheInterface",
     [](std::span<std::uint8_t> room) {
       return BulkOutRequest{2, room};
     }},
    {"BulkWithoutData",
     [](std::span<std::uint8_t>) {
       return BulkOutRequest{kFlashPipe, {}};
     }},
};

TEST_P(SeamDeviceContractTest, MalformedTransfersAreRefusedAtSubmissionAndReachNothing) {
  const DeviceHandle h = OpenReady();
  ASSERT_NE(h, kInvalidDeviceHandle);
  const CompletionToken completion = Platform().CreateCompletion();
  std::array<std::uint8_t, 16> room{};
  for (const Refused& c : kRefused) {
    SCOPED_TRACE(c.name);
    room.fill(0xA5);
    EXPECT_EQ(Platform().Submit(h, completion, c.make(room)), SubmitResult::kRefused);
    EXPECT_TRUE(std::all_of(room.begin(), room.end(), [](auto b) { return b == 0xA5; }));
  }
  EXPECT_EQ(Platform().Submit(kInvalidDeviceHandle, completion, BulkOutRequest{kFlashPipe, room}),
            SubmitResult::kRefused);
  EXPECT_EQ(rig_->Firmware()->StallCount(), 0);
  Platform().ReleaseCompletion(completion);
  Platform().Close(h);
}

TEST_P(SeamDeviceContractTest, RequestsOnAClosedHandleAreRefused) {
  const DeviceHandle h = OpenReady();
  ASSERT_NE(h, kInvalidDeviceHandle);
  Platform().Close(h);
  const CompletionToken completion = Platform().CreateCompletion();
  EXPECT_EQ(Platform().Submit(h, completion, Control(kVendorOutRequestType, reqConnect, 7, {})),
            SubmitResult::kRefused);
  Platform().ReleaseCompletion(completion);
  EXPECT_FALSE(Platform().SendRequest(h, OpenFinishRequest{}));
  EXPECT_EQ(rig_->Firmware()->ConnectCount(), 0);
}

// --- Completions --------------------------------------------------------------------------------

TEST_P(SeamDeviceContractTest, ACancelAfterTheEndKeepsTheOutcome) {
  const DeviceHandle h = OpenReady();
  ASSERT_NE(h, kInvalidDeviceHandle);
  const CompletionToken completion = Platform().CreateCompletion();
  ASSERT_NE(Platform().Submit(h, completion, Control(kVendorOutRequestType, reqConnect, 9, {})),
            SubmitResult::kRefused);
  ASSERT_EQ(Platform().Wait(completion, kWaitMs), WaitResult::kSignalled);
  Platform().CancelAndWait(h, completion);
  EXPECT_EQ(Platform().ReadCompletion(h, completion, nullptr), CompletionState::kSucceeded);
  EXPECT_EQ(Platform().Wait(completion, 0), WaitResult::kSignalled)
      << "a fired completion stays so";
  Platform().ReleaseCompletion(completion);
  EXPECT_EQ(rig_->Firmware()->ConnectCount(), 1);
  Platform().Close(h);
}

TEST_P(SeamContractTest, ACompletionWithoutARequestHoldsNoOutcome) {
  const CompletionToken completion = Platform().CreateCompletion();
  ASSERT_NE(completion, kNoCompletion);
  std::uint32_t bytes = 77;
  EXPECT_EQ(Platform().ReadCompletion(kInvalidDeviceHandle, completion, &bytes),
            CompletionState::kFailed);
  EXPECT_EQ(bytes, 77u);
  Platform().CancelAndWait(kInvalidDeviceHandle, completion);  // returns at once
  Platform().ReleaseCompletion(completion);
}

TEST_P(SeamContractTest, NoCompletionIsNoCompletion) {
  EXPECT_EQ(Platform().Wait(kNoCompletion, 0), WaitResult::kFailed);
  EXPECT_EQ(Platform().ReadCompletion(kInvalidDeviceHandle, kNoCompletion, nullptr),
            CompletionState::kFailed);
  EXPECT_EQ(Platform().Submit(kInvalidDeviceHandle, kNoCompletion, BulkOutRequest{}),
            SubmitResult::kRefused);
  Platform().ReleaseCompletion(kNoCompletion);  // nothing to release
}
