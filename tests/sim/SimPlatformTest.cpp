// The simulated driver on its own, beyond the seam's contract: what it refuses,
// completion on the clock, cancellation, fault injection, leak counters,
// discovery as its device specs say.

#include "sim/SimPlatform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bootloader/Requests.h"
#include "platform/BootloaderDevice.h"
#include "tests/support/VirtualClock.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The path of a default device spec, written out so that discovery and opening are checked against
// a fixed value.
constexpr char kPath[] = "\\\\?\\sim#vela#0";

ControlRequest Control(std::uint8_t type, std::uint8_t request, std::uint16_t value,
                       std::span<std::uint8_t> data, std::uint16_t wLength) {
  return ControlRequest{SetupPacket{type, request, value, 0, wLength}, data};
}

// A valid request without data. Carrying it out raises ConnectCount by one, which is how the tests
// see whether and when a request reached the firmware.
const ControlRequest kConnect = Control(kVendorOutRequestType, reqConnect, 1, {}, 0);

class SimDriverTest : public ::testing::Test {
 protected:
  SimDriverTest() {
    // The device has to be added before its path can be opened. Each test therefore starts with
    // one open handle, which HandlesAreCounted includes in its numbers.
    sim_.AddDevice({});
    handle_ = sim_.OpenPath(kPath).handle;
  }

  // Submits on a fresh completion and keeps it in completion_.
  SubmitResult Submit(const TransferRequest& request) {
    // The new token overwrites the previous one without releasing it, so a test that submits again
    // has to release completion_ first.
    completion_ = sim_.CreateCompletion();
    return sim_.Submit(handle_, completion_, request);
  }

  VirtualClock clock_;
  SimPlatform sim_{clock_};
  DeviceHandle handle_ = kInvalidDeviceHandle;
  CompletionToken completion_ = kNoCompletion;
};

// --- What only this driver refuses (the seam's own refusals are the contract's) ------

TEST_F(SimDriverTest, OnlyVendorControlRequestsAreServedAndRecordedAsRefused) {
  // 0x80 is a standard request and 0x41 a vendor request addressed to an interface instead of the
  // device, so neither has the vendor device type. Both stay out of the firmware but are kept in
  // the transcript with accepted false.
  std::uint8_t reply[18] = {};
  EXPECT_EQ(Submit(Control(0x80, 6, 0x0100, reply, 18)), SubmitResult::kRefused);
  // A refusal does not free the token. The caller still releases it, or the live count at the end
  // would not be 0.
  sim_.ReleaseCompletion(completion_);
  EXPECT_EQ(Submit(Control(0x41, reqConnect, 0, {}, 0)), SubmitResult::kRefused);
  sim_.ReleaseCompletion(completion_);
  const auto t = sim_.Transcript();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_FALSE(t[0].accepted);
  EXPECT_EQ(t[0].setup, (SetupPacket{0x80, 6, 0x0100, 0, 18}));
  EXPECT_FALSE(t[1].accepted);
  EXPECT_EQ(sim_.Firmware().ConnectCount(), 0);
  EXPECT_EQ(sim_.LiveCompletionCount(), 0);
}

TEST_F(SimDriverTest, RequestOnAClosedHandleIsRefused) {
  sim_.Close(handle_);
  EXPECT_EQ(Submit(kConnect), SubmitResult::kRefused);
  sim_.ReleaseCompletion(completion_);
  EXPECT_EQ(sim_.Firmware().ConnectCount(), 0);
}

// --- Completion on the clock --------------------------------------------------------------

TEST_F(SimDriverTest, WaitSleepsUntilTheCompletionAndNoLonger) {
  // The first two waits end at 500 and 1000 ms. The third needs just 200 ms more, so it returns at
  // 1200 and not at 1500.
  sim_.SetRequestLatencyMs(1200);
  ASSERT_EQ(Submit(kConnect), SubmitResult::kPending);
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
  ASSERT_EQ(Submit(kConnect), SubmitResult::kPending);
  // Submitting only queues the request. Once the clock has passed the latency, reading the
  // completion is enough to find it carried out, with no Wait in between.
  EXPECT_EQ(sim_.Firmware().ConnectCount(), 0);
  clock_.Advance(100);
  EXPECT_EQ(sim_.ReadCompletion(handle_, completion_, nullptr), CompletionState::kSucceeded);
  EXPECT_EQ(sim_.Firmware().ConnectCount(), 1);
  sim_.ReleaseCompletion(completion_);
}

TEST_F(SimDriverTest, CancelledReadLeavesItsBufferAlone) {
  // Sent straight to the firmware, so the read is the first entry in the driver's transcript. If
  // the details were not armed the read would stall, and an untouched buffer would say nothing
  // about the cancel.
  sim_.Firmware().Control({0x40, reqDetailsStart, 0, 0, 0}, {}, nullptr);
  Bytes buffer(128, 0xA5);
  ASSERT_EQ(Submit(Control(kVendorInRequestType, reqDetailsRead, 0, buffer, 128)),
            SubmitResult::kPending);
  sim_.CancelAndWait(handle_, completion_);
  EXPECT_EQ(sim_.CancelledRequestCount(), 1);
  // Gives a request that was still queued ample time to finish and write into the buffer.
  clock_.Advance(1000);
  // A cancelled request counts as finished: its event is signalled and its state is kFailed, so
  // the release below is not counted as abandoned.
  EXPECT_EQ(sim_.Wait(completion_, 500), WaitResult::kSignalled);
  EXPECT_EQ(sim_.ReadCompletion(handle_, completion_, nullptr), CompletionState::kFailed);
  EXPECT_EQ(buffer, Bytes(128, 0xA5));
  sim_.ReleaseCompletion(completion_);
  EXPECT_EQ(sim_.AbandonedRequestCount(), 0);
  EXPECT_TRUE(sim_.Transcript()[0].data.empty());
}

TEST_F(SimDriverTest, CancelAfterTheEndKeepsTheOutcome) {
  ASSERT_EQ(Submit(kConnect), SubmitResult::kPending);
  // By 5 ms the request has ended, so the cancel finds nothing to stop: it is not counted, and the
  // success is kept.
  clock_.Advance(5);
  sim_.CancelAndWait(handle_, completion_);
  EXPECT_EQ(sim_.CancelledRequestCount(), 0);
  EXPECT_EQ(sim_.ReadCompletion(handle_, completion_, nullptr), CompletionState::kSucceeded);
  sim_.ReleaseCompletion(completion_);
}

TEST_F(SimDriverTest, ReleasingARunningRequestIsCountedAsAbandoned) {
  ASSERT_EQ(Submit(kConnect), SubmitResult::kPending);
  // Released with no cancel or wait before it, so the request is still running. Tests that call
  // CancelAndWait first end with an abandoned count of 0.
  sim_.ReleaseCompletion(completion_);
  EXPECT_EQ(sim_.AbandonedRequestCount(), 1);
  EXPECT_EQ(sim_.LiveCompletionCount(), 0);
}

TEST_F(SimDriverTest, ClosingWithARunningRequestIsCountedAsAbandoned) {
  ASSERT_EQ(Submit(kConnect), SubmitResult::kPending);
  sim_.Close(handle_);
  EXPECT_EQ(sim_.AbandonedRequestCount(), 1);
  // Closing ends the request as failed but leaves its completion alive, so the state can still be
  // read and the token has to be released separately.
  EXPECT_EQ(sim_.ReadCompletion(handle_, completion_, nullptr), CompletionState::kFailed);
  sim_.ReleaseCompletion(completion_);
  EXPECT_EQ(sim_.OpenHandleCount(), 0);
}

TEST_F(SimDriverTest, OneRequestPerCompletionAtATime) {
  ASSERT_EQ(Submit(kConnect), SubmitResult::kPending);
  // Calls the driver directly, because the Submit helper would create a new token and the reuse
  // would go untested.
  EXPECT_EQ(sim_.Submit(handle_, completion_, kConnect), SubmitResult::kRefused);
  sim_.CancelAndWait(handle_, completion_);
  sim_.ReleaseCompletion(completion_);
}

// --- Fault injection ------------------------------------------------------------------

TEST_F(SimDriverTest, FaultByRequestCodeHitsOnlyThatRequestAndOnlyAsOftenAsTold) {
  // The connect does not match and uses up neither of the two hits. The first two restarts are
  // refused, and the third goes through as pending.
  sim_.InjectFault({.fault = SimFault::kRefuseAtSubmit,
                    .kind = SimRequestKind::kControl,
                    .bRequest = reqRestart,
                    .times = 2});
  const ControlRequest restart = Control(kVendorOutRequestType, reqRestart, 0, {}, 0);
  std::vector<SubmitResult> results;
  for (const ControlRequest& request : {kConnect, restart, restart, restart}) {
    results.push_back(Submit(request));
    // Ends an accepted request before its token is released. It is called after a refusal too,
    // where no request is running.
    sim_.CancelAndWait(handle_, completion_);
    sim_.ReleaseCompletion(completion_);
  }
  EXPECT_EQ(results, (std::vector<SubmitResult>{SubmitResult::kPending, SubmitResult::kRefused,
                                                SubmitResult::kRefused, SubmitResult::kPending}));
}

TEST_F(SimDriverTest, CompleteAtOnceCarriesTheRequestOutWithinTheSubmission) {
  sim_.InjectFault({.fault = SimFault::kCompleteAtOnce});
  // By the time Submit returns, the firmware has acted and the event has fired, so the wait below
  // leaves the clock at 0.
  ASSERT_EQ(Submit(kConnect), SubmitResult::kCompletedAtOnce);
  EXPECT_EQ(sim_.Firmware().ConnectCount(), 1);
  EXPECT_EQ(sim_.Wait(completion_, 500), WaitResult::kSignalled);
  EXPECT_EQ(clock_.NowMs(), 0u);
  sim_.ReleaseCompletion(completion_);
}

TEST_F(SimDriverTest, NeverCompleteWaitsTheWholeTime) {
  sim_.InjectFault({.fault = SimFault::kNeverComplete});
  ASSERT_EQ(Submit(kConnect), SubmitResult::kPending);
  // The wait uses up its full 10000 ms and the request is still running afterwards. The cancel is
  // what ends it, and the firmware has not seen it.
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
  // The loss shows in the completion and not at submission: the first request is accepted and then
  // fails. After that the handle, though still open, has its requests refused.
  ASSERT_EQ(Submit(kConnect), SubmitResult::kPending);
  EXPECT_EQ(sim_.Wait(completion_, 500), WaitResult::kSignalled);
  EXPECT_EQ(sim_.ReadCompletion(handle_, completion_, nullptr), CompletionState::kFailed);
  sim_.ReleaseCompletion(completion_);
  EXPECT_EQ(Submit(kConnect), SubmitResult::kRefused);
  sim_.ReleaseCompletion(completion_);
  EXPECT_EQ(sim_.Firmware().ConnectCount(), 0);
  // The listing itself succeeds with no entries. The arrow needs a value, and a failed listing
  // would be nullopt.
  EXPECT_TRUE(sim_.ListCandidates(BootloaderInterfaceClass)->empty());
  EXPECT_EQ(sim_.OpenPath(kPath).failure, OpenFailure::kAbsent);
}

TEST_F(SimDriverTest, StallOfTheFirmwareIsAFailedCompletion) {
  // The driver accepts the submission. The firmware then stalls the unknown code 0x01, and the
  // caller sees that stall as kFailed.
  ASSERT_EQ(Submit(Control(kVendorOutRequestType, 0x01, 0, {}, 0)), SubmitResult::kPending);
  sim_.Wait(completion_, 500);
  EXPECT_EQ(sim_.ReadCompletion(handle_, completion_, nullptr), CompletionState::kFailed);
  EXPECT_EQ(sim_.Firmware().StallCount(), 1);
  sim_.ReleaseCompletion(completion_);
}

// --- Discovery ---------------------------------------------------------------------------

TEST_F(SimDriverTest, CandidatesFollowTheSpecsInBusOrder) {
  SimDeviceSpec unreadable;
  unreadable.path = "p1";
  unreadable.descriptionReadable = false;
  sim_.AddDevice(unreadable);
  SimDeviceSpec noInterface;
  noInterface.path = "p2";
  noInterface.description = "other";
  noInterface.hasInterface = false;
  sim_.AddDevice(noInterface);
  const auto candidates = sim_.ListCandidates(BootloaderInterfaceClass);
  ASSERT_TRUE(candidates.has_value());
  // The fixture's own device comes first, then the two added here. An unreadable description
  // becomes nullopt with the path kept, while a device without the interface has an empty path
  // with its description kept.
  ASSERT_EQ(candidates->size(), 3u);
  EXPECT_EQ((*candidates)[0].path, kPath);
  EXPECT_EQ((*candidates)[0].description, std::optional<std::string>(BootloaderId));
  EXPECT_EQ((*candidates)[1].path, "p1");
  EXPECT_FALSE((*candidates)[1].description.has_value());
  EXPECT_EQ((*candidates)[2].path, "");
  EXPECT_EQ((*candidates)[2].description, std::optional<std::string>("other"));
  // A failed listing is nullopt, which callers can tell from an empty list, and it counts as a
  // listing too, hence 2 below.
  sim_.SetListFails(true);
  EXPECT_FALSE(sim_.ListCandidates(BootloaderInterfaceClass).has_value());
  EXPECT_EQ(sim_.ListCount(), 2);
}

TEST_F(SimDriverTest, OtherClassesListNothing) {
  const InterfaceClassId other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  const auto candidates = sim_.ListCandidates(other);
  // A class that matches nothing is a successful listing with no entries, not a failed one.
  ASSERT_TRUE(candidates.has_value());
  EXPECT_TRUE(candidates->empty());
}

TEST_F(SimDriverTest, ADeviceThatWillNotOpenSaysWhy) {
  SimDeviceSpec busy;
  busy.path = "busy";
  busy.opens = false;
  busy.refusal = OpenFailure::kBusy;
  sim_.AddDevice(busy);
  // A device that is present but refuses gives the reason set in its spec, while a path the driver
  // does not know gives kAbsent.
  const OpenResult opened = sim_.OpenPath("busy");
  EXPECT_EQ(opened.handle, kInvalidDeviceHandle);
  EXPECT_EQ(opened.failure, OpenFailure::kBusy);
  EXPECT_EQ(sim_.OpenPath("nowhere").failure, OpenFailure::kAbsent);
}

TEST_F(SimDriverTest, HandlesAreCounted) {
  EXPECT_EQ(sim_.OpenHandleCount(), 1);
  // The same path can be open twice, each time with its own handle. The three Close calls below
  // hit two live handles, so CloseCount ends at 2.
  const DeviceHandle second = sim_.OpenPath(kPath).handle;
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
  const auto candidates = demo->ListCandidates(BootloaderInterfaceClass);
  ASSERT_TRUE(candidates.has_value());
  ASSERT_EQ(candidates->size(), 1u);
  EXPECT_EQ((*candidates)[0].description, std::optional<std::string>(BootloaderId));
  EXPECT_EQ(demo->Firmware().Details(), BootloaderFirmware::SampleDetails());
  EXPECT_EQ(demo->Firmware().GetEraseBehaviour(Processor::kDsp).durationMs, 3000u);
  EXPECT_EQ(demo->Firmware().GetEraseBehaviour(Processor::kUi).durationMs, 4000u);

  // The path comes from the listing, as a real caller would get it, so the test does not depend on
  // which path the demo uses.
  const DeviceHandle h = demo->OpenPath((*candidates)[0].path).handle;
  const CompletionToken c = demo->CreateCompletion();
  ASSERT_EQ(demo->Submit(h, c, kConnect), SubmitResult::kPending);
  EXPECT_EQ(demo->Wait(c, 500), WaitResult::kSignalled);
  EXPECT_EQ(clock.NowMs(), 1u) << "each transfer takes about 1 ms";
  demo->ReleaseCompletion(c);
  demo->Close(h);
}

}  // namespace
