// Result codes of VendorWrite, VendorRead and BulkWrite, the 500 ms wait slices,
// the 10 s limits and the cancel path, on virtual time.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "bootloader/Requests.h"
#include "tests/transport/SimFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Op { kWrite, kRead, kBulk };

const char* OpName(Op op) {
  switch (op) {
    case Op::kWrite:
      return "VendorWrite";
    case Op::kRead:
      return "VendorRead";
    case Op::kBulk:
      return "BulkWrite";
  }
  return "?";
}

class TransferTest : public SimTransportTest {
 protected:
  void SetUp() override {
    SimTransportTest::SetUp();
    sim_.AddDevice({});
    handle_ = OpenDevice();
    // Requests below are accepted by the firmware unless a fault says otherwise.
    sim_.Firmware().Control({0x40, reqDetailsStart, 0, 0, 0}, {}, nullptr);
    std::fill(buffer_.begin(), buffer_.end(), 0xA5);
  }
  void TearDown() override {
    CloseDevice(handle_);
    SimTransportTest::TearDown();
  }

  std::uint16_t Run(Op op) {
    switch (op) {
      case Op::kWrite:
        return VendorWrite(handle_, reqConnect, nullptr, 0, 0x0042);
      case Op::kRead:
        return VendorRead(handle_, reqDetailsRead, buffer_.data(), 128);
      case Op::kBulk:
        return BulkWrite(handle_, kFlashPipe, block_.data(), FlashBlockSize);
    }
    return 0xFFFF;
  }

  void Fault(SimFault fault) { sim_.InjectFault({.fault = fault, .requestIndex = 0}); }

  bool BufferUntouched() const {
    return std::all_of(buffer_.begin(), buffer_.end(), [](std::uint8_t b) { return b == 0xA5; });
  }

  DeviceHandle handle_ = kInvalidDeviceHandle;
  Bytes buffer_ = Bytes(128);
  Bytes block_ = Bytes(FlashBlockSize, 0x3C);
};

// --- Outcomes shared by the three operations ---------------------------------------

struct OutcomeCase {
  Op op;
  std::optional<SimFault> fault;
  std::uint16_t expected;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) {
  *os << OpName(c.op) << " fault " << (c.fault ? static_cast<int>(*c.fault) : -1) << " gives "
      << c.expected;
}

class TransferOutcomeTest : public TransferTest,
                            public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(TransferOutcomeTest, ResultCode) {
  const OutcomeCase& c = GetParam();
  if (c.fault) Fault(*c.fault);
  EXPECT_EQ(Run(c.op), c.expected);
  EXPECT_EQ(sim_.Transcript().size(), 1u);
}

// What each fault makes of each operation's result code.
struct FaultRow {
  std::optional<SimFault> fault;
  std::uint16_t write;
  std::uint16_t read;
  std::uint16_t bulk;
};

const FaultRow kFaultRows[] = {
    {std::nullopt, 0, 0, 0},
    {SimFault::kRefuseAtSubmit, 2, 2, 2},
    {SimFault::kCompleteWithFailure, 3, 3, 3},
    {SimFault::kDeviceGone, 3, 3, 3},
    // A read that got 127 of 128 bytes; a write reported short still counts.
    {SimFault::kShortReply, 0, 4, 0},
    // Vendor requests that end within the submission are read as usual; a bulk
    // transfer that did not stay pending counts as not submitted.
    {SimFault::kCompleteAtOnce, 0, 0, 2},
    // A wait that fails outright: cancelled, waited for, and a failure.
    {SimFault::kWaitFails, 3, 3, 3},
};

std::vector<OutcomeCase> Outcomes() {
  std::vector<OutcomeCase> cases;
  for (const FaultRow& row : kFaultRows) {
    cases.push_back({Op::kWrite, row.fault, row.write});
    cases.push_back({Op::kRead, row.fault, row.read});
    cases.push_back({Op::kBulk, row.fault, row.bulk});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Outcomes, TransferOutcomeTest, ::testing::ValuesIn(Outcomes()),
                         [](const auto& info) {
                           std::string name = OpName(info.param.op);
                           name += "_";
                           name += info.param.fault
                                       ? std::to_string(static_cast<int>(*info.param.fault))
                                       : std::string("none");
                           return name;
                         });

// --- Per-operation cases ---------------------------------------------------------

void PrintTo(Op op, std::ostream* os) {
  *os << OpName(op);
}

class TransferOpTest : public TransferTest, public ::testing::WithParamInterface<Op> {};

TEST_P(TransferOpTest, InvalidHandleCreatesNothingAndSubmitsNothing) {
  const int created = sim_.CreatedCompletionCount();
  handle_ = kInvalidDeviceHandle;
  EXPECT_EQ(Run(GetParam()), 1);
  EXPECT_EQ(sim_.CreatedCompletionCount(), created);
  EXPECT_TRUE(sim_.Transcript().empty());
}

TEST_P(TransferOpTest, NoCompletionEventMeansRefusedAndNothingSubmitted) {
  sim_.SetCompletionCreationFails(true);
  EXPECT_EQ(Run(GetParam()), 2);
  EXPECT_TRUE(sim_.Transcript().empty());
}

INSTANTIATE_TEST_SUITE_P(Ops, TransferOpTest, ::testing::Values(Op::kWrite, Op::kRead, Op::kBulk),
                         [](const auto& info) { return std::string(OpName(info.param)); });

TEST_F(TransferTest, ReadDeliversTheRecord) {
  EXPECT_EQ(Run(Op::kRead), 0);
  const auto record = BootloaderFirmware::SampleDetails();
  EXPECT_TRUE(std::equal(record.begin(), record.end(), buffer_.begin()));
}

TEST_F(TransferTest, ShortReadDeliversOneByteFewer) {
  Fault(SimFault::kShortReply);
  EXPECT_EQ(Run(Op::kRead), 4);
  EXPECT_EQ(sim_.Transcript()[0].data.size(), 127u);
  EXPECT_EQ(buffer_[127], 0xA5);
}

TEST_F(TransferTest, StalledRequestIsAFailure) {
  // The firmware knows no request 0x01.
  EXPECT_EQ(VendorWrite(handle_, 0x01, nullptr, 0, 0), 3);
}

// --- The cancel flag ------------------------------------------------------------------

TEST_F(TransferTest, FlagSetBeforeSubmissionGivesUpEvenAnAlreadyCompletedRequest) {
  for (Op op : {Op::kWrite, Op::kRead}) {
    SCOPED_TRACE(OpName(op));
    sim_.ClearTranscript();
    sim_.InjectFault({.fault = SimFault::kCompleteAtOnce, .kind = SimRequestKind::kControl});
    TransferCancelRequested = 1;
    const std::uint64_t start = clock_.NowMs();
    EXPECT_EQ(Run(op), 100);
    TransferCancelRequested = 0;
    EXPECT_EQ(clock_.NowMs(), start) << "given up at the check before the first wait";
    ASSERT_EQ(sim_.Transcript().size(), 1u) << "the request is still submitted";
    EXPECT_TRUE(sim_.Transcript()[0].accepted);
  }
}

TEST_F(TransferTest, FlagSetBeforeSubmissionCancelsAPendingReadWithoutTouchingTheBuffer) {
  TransferCancelRequested = 1;
  EXPECT_EQ(Run(Op::kRead), 100);
  TransferCancelRequested = 0;
  EXPECT_EQ(sim_.CancelledRequestCount(), 1);
  // Time passes and the device goes on working: the abandoned buffer stays as it was.
  clock_.Advance(20000);
  EXPECT_EQ(VendorWrite(handle_, reqConnect, nullptr, 0, 1), 0);
  EXPECT_TRUE(BufferUntouched());
}

TEST_F(TransferTest, BulkIgnoresTheCancelFlag) {
  TransferCancelRequested = 1;
  EXPECT_EQ(Run(Op::kBulk), 0);
}

TEST(TransferCancelFlag, FlagRaisedDuringTheWaitIsSeenAtTheNextCheck) {
  TransferCancelRequested = 0;
  // The flag goes up at 700 ms, as another thread would raise it while the worker waits.
  VirtualClock clock;
  clock.onSleep = [](std::uint64_t nowMs) {
    if (nowMs >= 700) TransferCancelRequested = 1;
  };
  ScopedActiveClock active(clock);
  SimPlatform sim(clock);
  sim.AddDevice({});
  SetActivePlatform(&sim);
  DeviceHandle handle = kInvalidDeviceHandle;
  ASSERT_EQ(OpenBootloader(handle), 0);
  const std::uint64_t start = clock.NowMs();
  sim.InjectFault({.fault = SimFault::kNeverComplete, .kind = SimRequestKind::kControl});
  EXPECT_EQ(VendorWrite(handle, reqConnect, nullptr, 0, 5), 100);
  // The flag went up during the second slice; it is seen when that slice ends.
  EXPECT_EQ(clock.NowMs() - start, 1000u);
  TransferCancelRequested = 0;
  CloseDevice(handle);
  EXPECT_EQ(sim.LiveCompletionCount(), 0);
  EXPECT_EQ(sim.AbandonedRequestCount(), 0);
  SetActivePlatform(nullptr);
}

// --- Time ------------------------------------------------------------------------------

TEST_F(TransferTest, CompletionAfter1200MsIsFoundInTheThirdSlice) {
  sim_.InjectFault({.fault = SimFault::kDelay, .requestIndex = 0, .delayMs = 1200});
  const std::uint64_t start = clock_.NowMs();
  EXPECT_EQ(Run(Op::kRead), 0);
  EXPECT_EQ(clock_.NowMs() - start, 1200u);
}

TEST_F(TransferTest, VendorRequestThatNeverCompletesIsGivenUpAfterTenSeconds) {
  for (Op op : {Op::kWrite, Op::kRead}) {
    SCOPED_TRACE(OpName(op));
    sim_.InjectFault({.fault = SimFault::kNeverComplete, .kind = SimRequestKind::kControl});
    const int cancelled = sim_.CancelledRequestCount();
    const std::uint64_t start = clock_.NowMs();
    EXPECT_EQ(Run(op), 100);
    EXPECT_EQ(clock_.NowMs() - start, 10000u);
    EXPECT_EQ(sim_.CancelledRequestCount(), cancelled + 1);
    EXPECT_TRUE(BufferUntouched());
  }
}

TEST_F(TransferTest, VendorRequestCompletingJustBeforeTheLimitSucceeds) {
  sim_.InjectFault({.fault = SimFault::kDelay, .requestIndex = 0, .delayMs = 9999});
  EXPECT_EQ(Run(Op::kRead), 0);
}

TEST_F(TransferTest, BulkStillRunningAfterTenSecondsIsCancelled) {
  sim_.InjectFault({.fault = SimFault::kDelay, .requestIndex = 0, .delayMs = 10001});
  const std::uint64_t start = clock_.NowMs();
  EXPECT_EQ(Run(Op::kBulk), 3);
  EXPECT_EQ(clock_.NowMs() - start, 10000u);
  EXPECT_EQ(sim_.CancelledRequestCount(), 1);
  // Cancelled before the device took it: no block is pending, so no address is accepted.
  EXPECT_EQ(VendorWrite(handle_, reqBlockAddressDsp, Bytes{8, 1, 0, 0, 0, 0, 0, 0}.data(), 8, 0),
            3);
}

TEST_F(TransferTest, BulkCompletingAtTheLimitSucceeds) {
  sim_.InjectFault({.fault = SimFault::kDelay, .requestIndex = 0, .delayMs = 10000});
  EXPECT_EQ(Run(Op::kBulk), 0);
}

TEST_F(TransferTest, BulkThatNeverCompletesIsCancelledAfterTenSeconds) {
  Fault(SimFault::kNeverComplete);
  const std::uint64_t start = clock_.NowMs();
  EXPECT_EQ(Run(Op::kBulk), 3);
  EXPECT_EQ(clock_.NowMs() - start, 10000u);
}

TEST_F(TransferTest, FastCompletionAddsNoDelay) {
  sim_.SetRequestLatencyMs(3);
  const std::uint64_t start = clock_.NowMs();
  EXPECT_EQ(Run(Op::kWrite), 0);
  EXPECT_EQ(Run(Op::kBulk), 0);
  EXPECT_EQ(clock_.NowMs() - start, 6u);
}

}  // namespace

namespace {

// A platform whose every request is pending at submission, whose wait reports
// waitResult and whose completion reads as state: outcomes that no well-behaved
// driver produces together, to pin down what the transfer code looks at.
class ScriptedCompletionPlatform final : public DevicePlatform {
 public:
  std::optional<std::vector<DeviceCandidate>> ListCandidates(const InterfaceClassId&) override {
    return std::nullopt;
  }
  OpenResult OpenPath(const std::string&) override { return {}; }
  bool SendRequest(DeviceHandle, const OpenTimeRequest&) override { return false; }
  void Close(DeviceHandle) override {}
  CompletionToken CreateCompletion() override {
    ++live;
    return 1;
  }
  SubmitResult Submit(DeviceHandle, CompletionToken, const TransferRequest&) override {
    return SubmitResult::kPending;
  }
  WaitResult Wait(CompletionToken, std::uint32_t) override {
    ++waits;
    return waitResult;
  }
  CompletionState ReadCompletion(DeviceHandle, CompletionToken, std::uint32_t*) override {
    ++reads;
    return state;
  }
  void CancelAndWait(DeviceHandle, CompletionToken) override { ++cancels; }
  void ReleaseCompletion(CompletionToken) override { --live; }

  WaitResult waitResult = WaitResult::kSignalled;
  CompletionState state = CompletionState::kRunning;
  int live = 0;
  int waits = 0;
  int reads = 0;
  int cancels = 0;
};

// The event reads as fired while the request still reads as running, and the
// clock never moves: the wait loop must still end.
TEST(TransferWaitLoop, EventThatFiresWhileTheRequestRunsDoesNotSpinForever) {
  TransferCancelRequested = 0;
  VirtualClock frozen;  // nobody sleeps, so its time never moves
  ScopedActiveClock active(frozen);
  ScriptedCompletionPlatform platform;
  SetActivePlatform(&platform);
  EXPECT_EQ(VendorWrite(42, reqConnect, nullptr, 0, 1), 100);
  EXPECT_EQ(platform.cancels, 1);
  EXPECT_EQ(platform.live, 0);
  EXPECT_LE(platform.waits, 25);
  SetActivePlatform(nullptr);
}

// The bulk wait's own outcome is not looked at: the completion says what
// happened to the transfer.
struct BulkWaitCase {
  const char* name;
  WaitResult wait;
  CompletionState state;
  std::uint16_t expected;
  int cancels;
};

void PrintTo(const BulkWaitCase& c, std::ostream* os) {
  *os << c.name;
}

class BulkWaitOutcome : public ::testing::TestWithParam<BulkWaitCase> {};

TEST_P(BulkWaitOutcome, TheCompletionDecides) {
  const BulkWaitCase& c = GetParam();
  VirtualClock clock;
  ScopedActiveClock active(clock);
  ScriptedCompletionPlatform platform;
  platform.waitResult = c.wait;
  platform.state = c.state;
  SetActivePlatform(&platform);
  const Bytes block(FlashBlockSize, 0x3C);
  EXPECT_EQ(BulkWrite(42, kFlashPipe, block.data(), FlashBlockSize), c.expected);
  EXPECT_EQ(platform.waits, 1);
  EXPECT_EQ(platform.reads, 1);
  EXPECT_EQ(platform.cancels, c.cancels);
  EXPECT_EQ(platform.live, 0);
  SetActivePlatform(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BulkWaitOutcome,
    ::testing::Values(BulkWaitCase{"WaitFailedButTheTransferCompleted", WaitResult::kFailed,
                                   CompletionState::kSucceeded, 0, 0},
                      BulkWaitCase{"WaitTimedOutButTheTransferCompleted", WaitResult::kTimedOut,
                                   CompletionState::kSucceeded, 0, 0},
                      BulkWaitCase{"WaitFailedAndTheTransferFailed", WaitResult::kFailed,
                                   CompletionState::kFailed, 3, 0},
                      BulkWaitCase{"WaitFailedWhileTheTransferRuns", WaitResult::kFailed,
                                   CompletionState::kRunning, 3, 1},
                      BulkWaitCase{"SignalledButTheTransferFailed", WaitResult::kSignalled,
                                   CompletionState::kFailed, 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
