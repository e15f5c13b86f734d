// The simulated driver on its own: request decoding and refusal, completion on
// the clock, cancellation, fault injection, leak counters, discovery records.

#include "sim/SimPlatform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bootloader/Requests.h"
#include "tests/support/VirtualClock.h"
#include "transport/ControlCodes.h"
#include "transport/Discovery.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class SimDriverTest : public ::testing::Test {
 protected:
  SimDriverTest() {
    sim_.AddDevice({});
    handle_ = sim_.OpenPath("\\\\?\\sim#vela#0");
  }

  // Submits on a fresh completion and keeps it in completion_.
  SubmitResult Submit(std::uint32_t code, Bytes in, void* out, std::uint32_t outLength) {
    completion_ = sim_.CreateCompletion();
    return sim_.Submit(handle_, completion_, code, in.empty() ? nullptr : in.data(),
                       static_cast<std::uint32_t>(in.size()), out, outLength);
  }

  VirtualClock clock_;
  SimPlatform sim_{clock_};
  DeviceHandle handle_ = kInvalidDeviceHandle;
  CompletionToken completion_ = kNoCompletion;
};

const Bytes kConnect = {0x00, 0x40, reqConnect, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};

// --- Malformed requests are refused at submission -----------------------------------

struct Malformed {
  const char* name;
  std::uint32_t code;
  Bytes in;
  std::uint32_t outLength;  // an output buffer of this size is given (none when 0)
  bool async;
};

void PrintTo(const Malformed& c, std::ostream* os) {
  *os << c.name;
}

class MalformedRequestTest : public SimDriverTest,
                             public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedRequestTest, IsRefusedAndNeverReachesTheFirmware) {
  const Malformed& c = GetParam();
  Bytes out(c.outLength + 1, 0xA5);
  void* outPtr = c.outLength > 0 ? out.data() : nullptr;
  if (c.async) {
    EXPECT_EQ(Submit(c.code, c.in, outPtr, c.outLength), SubmitResult::kRefused);
    sim_.ReleaseCompletion(completion_);
  } else {
    EXPECT_FALSE(sim_.SendRequest(handle_, c.code, c.in.empty() ? nullptr : c.in.data(),
                                  static_cast<std::uint32_t>(c.in.size()), outPtr, c.outLength,
                                  nullptr));
  }
  const auto t = sim_.Transcript();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_FALSE(t[0].accepted);
  EXPECT_EQ(t[0].requestBlock, c.in);
  EXPECT_EQ(out, Bytes(c.outLength + 1, 0xA5));
  EXPECT_EQ(sim_.Firmware().StallCount(), 0);
  EXPECT_EQ(sim_.Firmware().ConnectCount(), 0);
  EXPECT_EQ(sim_.LiveCompletionCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, MalformedRequestTest,
    ::testing::Values(
        Malformed{
            "ControlShortBlock", IoctlControlTransfer, {0, 0x40, 0x50, 0, 0, 0, 0, 0}, 0, true},
        Malformed{"ControlLongBlock",
                  IoctlControlTransfer,
                  {0, 0x40, 0x50, 0, 0, 0, 0, 0, 0, 0},
                  0,
                  true},
        Malformed{
            "ControlLeadByte", IoctlControlTransfer, {1, 0x40, 0x50, 0, 0, 0, 0, 0, 0}, 0, true},
        Malformed{
            "ControlStandardType", IoctlControlTransfer, {0, 0x80, 6, 0, 1, 0, 0, 18, 0}, 18, true},
        Malformed{
            "ControlClassType", IoctlControlTransfer, {0, 0x41, 0x50, 0, 0, 0, 0, 0, 0}, 0, true},
        Malformed{"ControlWLengthAboveOutput",
                  IoctlControlTransfer,
                  {0, 0xC0, 0x90, 0, 0, 0, 0, 0x80, 0},
                  64,
                  true},
        Malformed{"ControlWLengthBelowOutput",
                  IoctlControlTransfer,
                  {0, 0x40, 0x52, 0, 0, 0, 0, 4, 0},
                  8,
                  true},
        Malformed{
            "ControlDataMissing", IoctlControlTransfer, {0, 0x40, 0x52, 0, 0, 0, 0, 8, 0}, 0, true},
        Malformed{"BulkPipeTwo", IoctlBulkWrite, {0, 2}, 512, true},
        Malformed{"BulkLeadByte", IoctlBulkWrite, {1, 1}, 512, true},
        Malformed{"BulkLongBlock", IoctlBulkWrite, {0, 1, 0}, 512, true},
        Malformed{"BulkNoData", IoctlBulkWrite, {0, 1}, 0, true},
        Malformed{"UnknownCode", 0x0350C000, {0, 1}, 2, true},
        Malformed{"PrepareWrongValue", IoctlOpenPrepare, {0x01, 0x00}, 2, false},
        Malformed{"PrepareNoRoom", IoctlOpenPrepare, {0x00, 0x01}, 1, false},
        Malformed{"DescriptorStringType", IoctlGetDescriptor, {3, 0, 0, 0}, 18, false},
        Malformed{"DescriptorShortInput", IoctlGetDescriptor, {1, 0}, 18, false},
        Malformed{"DescriptorNoRoom", IoctlGetDescriptor, {1, 0, 0, 0}, 0, false},
        Malformed{"FinishWithInput", IoctlOpenFinish, {0}, 0, false},
        Malformed{"FinishWithOutput", IoctlOpenFinish, {}, 4, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimDriverTest, RequestOnAClosedHandleIsRefused) {
  sim_.Close(handle_);
  Bytes in = kConnect;
  EXPECT_EQ(Submit(IoctlControlTransfer, in, nullptr, 0), SubmitResult::kRefused);
  sim_.ReleaseCompletion(completion_);
  EXPECT_EQ(sim_.Firmware().ConnectCount(), 0);
}

// --- Completion on the clock --------------------------------------------------------------

TEST_F(SimDriverTest, WaitSleepsUntilTheCompletionAndNoLonger) {
  sim_.SetRequestLatencyMs(1200);
  ASSERT_EQ(Submit(IoctlControlTransfer, kConnect, nullptr, 0), SubmitResult::kPending);
  EXPECT_EQ(sim_.ReadCompletion(handle_, completion_, nullptr), CompletionState::kRunning);
  EXPECT_EQ(sim_.Wait(completion_, 500), WaitResult::kTimedOut);
  EXPECT_EQ(clock_.NowMs(), 500u);
  EXPECT_EQ(sim_.Wait(completion_, 500), WaitResult::kTimedOut);
  EXPECT_EQ(sim_.Wait(completion_, 500), WaitResult::kSignalled);
  EXPECT_EQ(clock_.NowMs(), 1200u);
  EXPECT_EQ(sim_.Wait(completion_, 500), WaitResult::kSignalled);
  EXPECT_EQ(clock_.NowMs(), 1200u) << "a fired event does not wait";
  std::uint32_t bytes = 99;
  EXPECT_EQ(sim_.ReadCompletion(handle_, completion_, &bytes), CompletionState::kSucceeded);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(sim_.Firmware().ConnectCount(), 1);
  sim_.ReleaseCompletion(completion_);
  EXPECT_EQ(sim_.AbandonedRequestCount(), 0);
}

TEST_F(SimDriverTest, TheDeviceActsOnlyWhenTheRequestCompletes) {
  sim_.SetRequestLatencyMs(100);
  ASSERT_EQ(Submit(IoctlControlTransfer, kConnect, nullptr, 0), SubmitResult::kPending);
  EXPECT_EQ(sim_.Firmware().ConnectCount(), 0);
  clock_.Advance(100);
  EXPECT_EQ(sim_.ReadCompletion(handle_, completion_, nullptr), CompletionState::kSucceeded);
  EXPECT_EQ(sim_.Firmware().ConnectCount(), 1);
  sim_.ReleaseCompletion(completion_);
}

TEST_F(SimDriverTest, CancelledReadLeavesItsBufferAlone) {
  sim_.Firmware().Control({0x40, reqDetailsStart, 0, 0, 0}, {}, nullptr);
  Bytes buffer(128, 0xA5);
  ASSERT_EQ(Submit(IoctlControlTransfer, {0, 0xC0, reqDetailsRead, 0, 0, 0, 0, 0x80, 0},
                   buffer.data(), 128),
            SubmitResult::kPending);
  sim_.CancelAndWait(handle_, completion_);
  EXPECT_EQ(sim_.CancelledRequestCount(), 1);
  clock_.Advance(1000);
  EXPECT_EQ(sim_.Wait(completion_, 500), WaitResult::kSignalled);
  EXPECT_EQ(sim_.ReadCompletion(handle_, completion_, nullptr), CompletionState::kFailed);
  EXPECT_EQ(buffer, Bytes(128, 0xA5));
  sim_.ReleaseCompletion(completion_);
  EXPECT_EQ(sim_.AbandonedRequestCount(), 0);
  EXPECT_TRUE(sim_.Transcript()[0].data.empty());
}

TEST_F(SimDriverTest, CancelAfterTheEndKeepsTheOutcome) {
  ASSERT_EQ(Submit(IoctlControlTransfer, kConnect, nullptr, 0), SubmitResult::kPending);
  clock_.Advance(5);
  sim_.CancelAndWait(handle_, completion_);
  EXPECT_EQ(sim_.CancelledRequestCount(), 0);
  EXPECT_EQ(sim_.ReadCompletion(handle_, completion_, nullptr), CompletionState::kSucceeded);
  sim_.ReleaseCompletion(completion_);
}

TEST_F(SimDriverTest, ReleasingARunningRequestIsCountedAsAbandoned) {
  ASSERT_EQ(Submit(IoctlControlTransfer, kConnect, nullptr, 0), SubmitResult::kPending);
  sim_.ReleaseCompletion(completion_);
  EXPECT_EQ(sim_.AbandonedRequestCount(), 1);
  EXPECT_EQ(sim_.LiveCompletionCount(), 0);
}

TEST_F(SimDriverTest, ClosingWithARunningRequestIsCountedAsAbandoned) {
  ASSERT_EQ(Submit(IoctlControlTransfer, kConnect, nullptr, 0), SubmitResult::kPending);
  sim_.Close(handle_);
  EXPECT_EQ(sim_.AbandonedRequestCount(), 1);
  EXPECT_EQ(sim_.ReadCompletion(handle_, completion_, nullptr), CompletionState::kFailed);
  sim_.ReleaseCompletion(completion_);
  EXPECT_EQ(sim_.OpenHandleCount(), 0);
}

TEST_F(SimDriverTest, OneRequestPerCompletionAtATime) {
  ASSERT_EQ(Submit(IoctlControlTransfer, kConnect, nullptr, 0), SubmitResult::kPending);
  Bytes in = kConnect;
  EXPECT_EQ(sim_.Submit(handle_, completion_, IoctlControlTransfer, in.data(), 9, nullptr, 0),
            SubmitResult::kRefused);
  sim_.CancelAndWait(handle_, completion_);
  sim_.ReleaseCompletion(completion_);
}

// --- Fault injection ------------------------------------------------------------------

TEST_F(SimDriverTest, FaultByRequestCodeHitsOnlyThatRequestAndOnlyAsOftenAsTold) {
  sim_.InjectFault({.fault = SimFault::kRefuseAtSubmit,
                    .kind = SimRequestKind::kControl,
                    .bRequest = reqRestart,
                    .times = 2});
  const Bytes restart = {0, 0x40, reqRestart, 0, 0, 0, 0, 0, 0};
  std::vector<SubmitResult> results;
  for (const Bytes& in : {kConnect, restart, restart, restart}) {
    results.push_back(Submit(IoctlControlTransfer, in, nullptr, 0));
    sim_.CancelAndWait(handle_, completion_);
    sim_.ReleaseCompletion(completion_);
  }
  EXPECT_EQ(results, (std::vector<SubmitResult>{SubmitResult::kPending, SubmitResult::kRefused,
                                                SubmitResult::kRefused, SubmitResult::kPending}));
}

TEST_F(SimDriverTest, CompleteAtOnceCarriesTheRequestOutWithinTheSubmission) {
  sim_.InjectFault({.fault = SimFault::kCompleteAtOnce});
  ASSERT_EQ(Submit(IoctlControlTransfer, kConnect, nullptr, 0), SubmitResult::kCompletedAtOnce);
  EXPECT_EQ(sim_.Firmware().ConnectCount(), 1);
  EXPECT_EQ(sim_.Wait(completion_, 500), WaitResult::kSignalled);
  EXPECT_EQ(clock_.NowMs(), 0u);
  sim_.ReleaseCompletion(completion_);
}

TEST_F(SimDriverTest, NeverCompleteWaitsTheWholeTime) {
  sim_.InjectFault({.fault = SimFault::kNeverComplete});
  ASSERT_EQ(Submit(IoctlControlTransfer, kConnect, nullptr, 0), SubmitResult::kPending);
  EXPECT_EQ(sim_.Wait(completion_, 10000), WaitResult::kTimedOut);
  EXPECT_EQ(clock_.NowMs(), 10000u);
  EXPECT_EQ(sim_.ReadCompletion(handle_, completion_, nullptr), CompletionState::kRunning);
  sim_.CancelAndWait(handle_, completion_);
  EXPECT_EQ(sim_.ReadCompletion(handle_, completion_, nullptr), CompletionState::kFailed);
  sim_.ReleaseCompletion(completion_);
  EXPECT_EQ(sim_.Firmware().ConnectCount(), 0);
}

TEST_F(SimDriverTest, DeviceGoneFailsTheRequestRefusesLaterOnesAndLeavesTheBus) {
  sim_.InjectFault({.fault = SimFault::kDeviceGone});
  ASSERT_EQ(Submit(IoctlControlTransfer, kConnect, nullptr, 0), SubmitResult::kPending);
  EXPECT_EQ(sim_.Wait(completion_, 500), WaitResult::kSignalled);
  EXPECT_EQ(sim_.ReadCompletion(handle_, completion_, nullptr), CompletionState::kFailed);
  sim_.ReleaseCompletion(completion_);
  EXPECT_EQ(Submit(IoctlControlTransfer, kConnect, nullptr, 0), SubmitResult::kRefused);
  sim_.ReleaseCompletion(completion_);
  EXPECT_EQ(sim_.Firmware().ConnectCount(), 0);
  const DeviceListToken list = sim_.ListDevices(BootloaderInterfaceClass);
  EXPECT_FALSE(sim_.DeviceAt(list, 0));
  sim_.ReleaseList(list);
  EXPECT_EQ(sim_.OpenPath("\\\\?\\sim#vela#0"), kInvalidDeviceHandle);
}

TEST_F(SimDriverTest, StallOfTheFirmwareIsAFailedCompletion) {
  const Bytes unknown = {0, 0x40, 0x01, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(Submit(IoctlControlTransfer, unknown, nullptr, 0), SubmitResult::kPending);
  sim_.Wait(completion_, 500);
  EXPECT_EQ(sim_.ReadCompletion(handle_, completion_, nullptr), CompletionState::kFailed);
  EXPECT_EQ(sim_.Firmware().StallCount(), 1);
  sim_.ReleaseCompletion(completion_);
}

// --- Discovery records -------------------------------------------------------------------

TEST_F(SimDriverTest, DescriptionReportsItsSizeAndNeedsRoomForTheTerminator) {
  const DeviceListToken list = sim_.ListDevices(BootloaderInterfaceClass);
  ASSERT_NE(list, kNoDeviceList);
  std::uint32_t required = 0;
  EXPECT_EQ(sim_.ReadDescription(list, 0, nullptr, 0, &required), DescriptionRead::kBufferTooSmall);
  EXPECT_EQ(required, 28u);
  char buffer[40];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(sim_.ReadDescription(list, 0, buffer, 27, &required), DescriptionRead::kBufferTooSmall);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(sim_.ReadDescription(list, 0, buffer, 28, &required), DescriptionRead::kOk);
  EXPECT_STREQ(buffer, BootloaderId);
  EXPECT_EQ(buffer[28], 'x');
  EXPECT_EQ(sim_.ReadDescription(list, 1, buffer, 40, &required), DescriptionRead::kFailed);
  sim_.ReleaseList(list);
  EXPECT_EQ(sim_.LiveListCount(), 0);
}

TEST_F(SimDriverTest, OtherClassesListNothing) {
  const InterfaceClassId other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  const DeviceListToken list = sim_.ListDevices(other);
  ASSERT_NE(list, kNoDeviceList);
  EXPECT_FALSE(sim_.DeviceAt(list, 0));
  sim_.ReleaseList(list);
}

TEST_F(SimDriverTest, DetailRecordCarriesItsSizeFieldAndThePath) {
  const DeviceListToken list = sim_.ListDevices(BootloaderInterfaceClass);
  InterfaceToken iface = 0;
  ASSERT_TRUE(sim_.InterfaceAt(list, BootloaderInterfaceClass, 0, &iface));
  const std::uint32_t size = sim_.InterfaceDetailSize(list, iface);
  EXPECT_EQ(size, 4u + std::strlen("\\\\?\\sim#vela#0") + 1u);
  Bytes record(size, 0);
  EXPECT_EQ(sim_.FetchInterfaceDetail(list, iface, record.data(), size - 1), nullptr);
  const char* path = sim_.FetchInterfaceDetail(list, iface, record.data(), size);
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(path, "\\\\?\\sim#vela#0");
  EXPECT_EQ(record[0], 4);
  sim_.ReleaseList(list);
}

TEST_F(SimDriverTest, HandlesAreCounted) {
  EXPECT_EQ(sim_.OpenHandleCount(), 1);
  const DeviceHandle second = sim_.OpenPath("\\\\?\\sim#vela#0");
  EXPECT_EQ(sim_.OpenHandleCount(), 2);
  sim_.Close(second);
  sim_.Close(second);  // a second close of the same handle changes nothing
  sim_.Close(handle_);
  EXPECT_EQ(sim_.OpenHandleCount(), 0);
  EXPECT_EQ(sim_.CloseCount(), 2);
}

// --- The demo device ---------------------------------------------------------------------

TEST(SimDemo, OneBootloaderWithTheSampleRecordAndRealisticTiming) {
  VirtualClock clock;
  auto demo = SimPlatform::MakeDemo(clock);
  const DeviceListToken list = demo->ListDevices(BootloaderInterfaceClass);
  EXPECT_TRUE(demo->DeviceAt(list, 0));
  EXPECT_FALSE(demo->DeviceAt(list, 1));
  char description[64] = {};
  std::uint32_t required = 0;
  EXPECT_EQ(demo->ReadDescription(list, 0, description, sizeof description, &required),
            DescriptionRead::kOk);
  EXPECT_STREQ(description, BootloaderId);
  demo->ReleaseList(list);
  EXPECT_EQ(demo->Firmware().Details(), BootloaderFirmware::SampleDetails());
  EXPECT_EQ(demo->Firmware().GetEraseBehaviour(FlashTarget::kDsp).durationMs, 3000u);
  EXPECT_EQ(demo->Firmware().GetEraseBehaviour(FlashTarget::kUi).durationMs, 4000u);

  const DeviceHandle h = demo->OpenPath("\\\\?\\sim#vela#0");
  const CompletionToken c = demo->CreateCompletion();
  Bytes in = kConnect;
  ASSERT_EQ(demo->Submit(h, c, IoctlControlTransfer, in.data(), 9, nullptr, 0),
            SubmitResult::kPending);
  EXPECT_EQ(demo->Wait(c, 500), WaitResult::kSignalled);
  EXPECT_EQ(clock.NowMs(), 1u) << "each transfer takes about 1 ms";
  demo->ReleaseCompletion(c);
  demo->Close(h);
}

}  // namespace
