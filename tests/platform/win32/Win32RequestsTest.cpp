// Driver requests through the Win32 realisation, against an overlapped named
// pipe: its listen request stays pending until a client connects and ends when
// cancelled, its peek request completes within the submission.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/win32/Win32DevicePlatform.h"
#include "tests/platform/win32/PipeFixture.h"

namespace {

// Sends every request as the pipe request it was last routed to.
class PipePlatform final : public Win32DevicePlatform {
 public:
  // The route stays in force until the next call, so the fixture's helpers set it right before
  // each request. Starting from a fresh DriverRequest drops the output buffer of the previous
  // route. The buffer is kept as a bare pointer and must outlive the request.
  void Route(DWORD code, void* out, std::uint32_t outLength) {
    route_ = DriverRequest{};
    route_.code = code;
    route_.output = out;
    route_.outputLength = outLength;
  }

 protected:
  // Both overrides ignore the request they are given, so the request type a test passes only
  // decides whether the asynchronous or the waited path of the base class runs.
  DriverRequest ToDriver(const TransferRequest&) override { return route_; }
  DriverRequest ToDriver(const OpenTimeRequest&,
                         std::span<std::uint8_t, kOpenPrepareReplySize>) override {
    return route_;
  }

 private:
  DriverRequest route_;
};

class Win32Requests : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pipe_.Valid()); }
  // Each test must hand back the completions it creates, on refused and cancelled requests too, or
  // this count is not zero.
  void TearDown() override { EXPECT_EQ(platform_.LiveCompletionCount(), 0); }

  // The asynchronous path: the caller owns the completion, and has to see the request end, or
  // cancel it, before using that completion for another one.
  SubmitResult Submit(DeviceHandle handle, CompletionToken completion, DWORD code,
                      void* out = nullptr, std::uint32_t outLength = 0) {
    platform_.Route(code, out, outLength);
    return platform_.Submit(handle, completion, BulkOutRequest{});
  }
  // The waited path takes no completion from the caller and returns once the request has ended or
  // been refused.
  bool Send(DeviceHandle handle, DWORD code, void* out = nullptr, std::uint32_t outLength = 0) {
    platform_.Route(code, out, outLength);
    return platform_.SendRequest(handle, OpenFinishRequest{});
  }

  // Declared before platform_, so it is destroyed after it and the pipe outlives the platform that
  // sent requests to it.
  OverlappedPipe pipe_;
  PipePlatform platform_;
};

TEST_F(Win32Requests, PendingRequestTimesOutIsCancelledAndEnds) {
  // Taken after the fixture has opened its pipe, so the differences below count the completion's
  // event alone.
  const DWORD handlesBefore = ProcessHandleCount();
  const CompletionToken completion = platform_.CreateCompletion();
  ASSERT_NE(completion, kNoCompletion);
  EXPECT_EQ(platform_.LiveCompletionCount(), 1);
  EXPECT_EQ(ProcessHandleCount(), handlesBefore + 1) << "one event per completion";

  // No client has connected, so the listen cannot finish. The 50 ms wait runs out without ending
  // the request, which still reads as running afterwards.
  ASSERT_EQ(Submit(pipe_.Server(), completion, kPipeListen), SubmitResult::kPending);
  EXPECT_EQ(platform_.Wait(completion, 50), WaitResult::kTimedOut);
  // 99 is a marker that a listen would not report. It survives both the running and the failed
  // read, which shows that the byte count is written on success only; the next test sees it
  // replaced by 0.
  std::uint32_t bytes = 99;
  EXPECT_EQ(platform_.ReadCompletion(pipe_.Server(), completion, &bytes),
            CompletionState::kRunning);

  // Returns only when the cancelled request has really ended, which is why a wait of 0 ms
  // afterwards is already signalled.
  platform_.CancelAndWait(pipe_.Server(), completion);
  EXPECT_EQ(platform_.Wait(completion, 0), WaitResult::kSignalled);
  EXPECT_EQ(platform_.ReadCompletion(pipe_.Server(), completion, &bytes), CompletionState::kFailed)
      << "a cancelled request ends as aborted";
  EXPECT_EQ(bytes, 99u);

  platform_.ReleaseCompletion(completion);
  EXPECT_EQ(ProcessHandleCount(), handlesBefore);
}

TEST_F(Win32Requests, PendingRequestCompletesWhenTheOtherSideActs) {
  const CompletionToken completion = platform_.CreateCompletion();
  ASSERT_NE(completion, kNoCompletion);
  ASSERT_EQ(Submit(pipe_.Server(), completion, kPipeListen), SubmitResult::kPending);
  // The connection has to come from another thread because this one blocks in Wait. The listen is
  // already pending by then, so the pause only makes it likely that the wait has begun; the 5000
  // ms limit bounds a failing run.
  std::thread client([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(pipe_.ConnectClient());
  });
  EXPECT_EQ(platform_.Wait(completion, 5000), WaitResult::kSignalled);
  client.join();
  std::uint32_t bytes = 99;
  EXPECT_EQ(platform_.ReadCompletion(pipe_.Server(), completion, &bytes),
            CompletionState::kSucceeded);
  EXPECT_EQ(bytes, 0u);
  platform_.ReleaseCompletion(completion);
}

TEST_F(Win32Requests, RequestCompletedWithinTheSubmissionReportsTheBytesMoved) {
  // Client and data are in place before the peek is sent, so the driver has nothing to wait for
  // and ends it within the submission.
  ASSERT_TRUE(pipe_.ConnectClient());
  ASSERT_TRUE(pipe_.WriteFromClient("vela"));
  const CompletionToken completion = platform_.CreateCompletion();
  ASSERT_NE(completion, kNoCompletion);
  unsigned char reply[64] = {};
  ASSERT_EQ(Submit(pipe_.Server(), completion, kPipePeek, reply, sizeof reply),
            SubmitResult::kCompletedAtOnce);
  // A request completed at once still signals its event and fills its record, so a caller can read
  // the result the same way as for a pending one.
  EXPECT_EQ(platform_.Wait(completion, 0), WaitResult::kSignalled);
  std::uint32_t bytes = 0;
  ASSERT_EQ(platform_.ReadCompletion(pipe_.Server(), completion, &bytes),
            CompletionState::kSucceeded);
  // The peek reply: four 32-bit fields, then the data.
  ASSERT_EQ(bytes, 16u + 4u);
  // The reply is 20 bytes long: 16 of fields, then the four letters, which therefore start at
  // offset 16.
  EXPECT_EQ(std::memcmp(reply + 16, "vela", 4), 0);
  platform_.ReleaseCompletion(completion);
}

TEST_F(Win32Requests, RefusedRequestLeavesNothingRunning) {
  ASSERT_TRUE(pipe_.ConnectClient());  // a connected pipe refuses to listen
  const CompletionToken completion = platform_.CreateCompletion();
  ASSERT_NE(completion, kNoCompletion);
  EXPECT_EQ(Submit(pipe_.Server(), completion, kPipeListen), SubmitResult::kRefused);
  // A refused request reads as failed, not as running, so a caller that polls the record does not
  // wait for something that never started. The byte count pointer may be null.
  EXPECT_EQ(platform_.ReadCompletion(pipe_.Server(), completion, nullptr),
            CompletionState::kFailed);
  platform_.CancelAndWait(pipe_.Server(), completion);  // nothing to cancel: returns at once
  platform_.ReleaseCompletion(completion);
}

TEST_F(Win32Requests, NoHandleOrNoCompletionIsRefused) {
  const CompletionToken completion = platform_.CreateCompletion();
  ASSERT_NE(completion, kNoCompletion);
  EXPECT_EQ(Submit(kInvalidDeviceHandle, completion, kPipeListen), SubmitResult::kRefused);
  EXPECT_EQ(Submit(pipe_.Server(), kNoCompletion, kPipeListen), SubmitResult::kRefused);
  EXPECT_EQ(platform_.Wait(kNoCompletion, 0), WaitResult::kFailed);
  EXPECT_EQ(platform_.ReadCompletion(pipe_.Server(), kNoCompletion, nullptr),
            CompletionState::kFailed);
  // These two calls have no result to check: the point is that they return without a completion to
  // act on, and leave the real one to be released as usual.
  platform_.CancelAndWait(pipe_.Server(), kNoCompletion);
  platform_.ReleaseCompletion(kNoCompletion);
  platform_.ReleaseCompletion(completion);
}

TEST_F(Win32Requests, ASecondRequestOnARecordInFlightIsRefused) {
  const CompletionToken completion = platform_.CreateCompletion();
  ASSERT_NE(completion, kNoCompletion);
  ASSERT_EQ(Submit(pipe_.Server(), completion, kPipeListen), SubmitResult::kPending);
  // A record describes one request at a time. The second submission has to be turned down before
  // it touches the record, or the first request could no longer be followed or cancelled.
  EXPECT_EQ(Submit(pipe_.Server(), completion, kPipeListen), SubmitResult::kRefused);
  EXPECT_EQ(platform_.ReadCompletion(pipe_.Server(), completion, nullptr),
            CompletionState::kRunning)
      << "the first request is still the record's";
  platform_.CancelAndWait(pipe_.Server(), completion);
  platform_.ReleaseCompletion(completion);
}

TEST_F(Win32Requests, ReleasingARecordInFlightEndsTheRequestFirst) {
  const DWORD handlesBefore = ProcessHandleCount();
  const CompletionToken completion = platform_.CreateCompletion();
  ASSERT_NE(completion, kNoCompletion);
  ASSERT_EQ(Submit(pipe_.Server(), completion, kPipeListen), SubmitResult::kPending);
  // Released with the listen still pending and no cancel by the caller, so the release itself has
  // to end the request before the event is closed.
  platform_.ReleaseCompletion(completion);
  EXPECT_EQ(ProcessHandleCount(), handlesBefore);
  // The pipe is free again: the listen really ended.
  const CompletionToken next = platform_.CreateCompletion();
  ASSERT_NE(next, kNoCompletion);
  EXPECT_EQ(Submit(pipe_.Server(), next, kPipeListen), SubmitResult::kPending);
  platform_.CancelAndWait(pipe_.Server(), next);
  platform_.ReleaseCompletion(next);
}

TEST_F(Win32Requests, WaitedRequestReturnsOnceTheDriverHasCompletedIt) {
  std::thread client([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(pipe_.ConnectClient());
  });
  // This call blocks until the listen ends, so only the client thread can let it go on.
  EXPECT_TRUE(Send(pipe_.Server(), kPipeListen));
  client.join();

  // Counted apart from the client thread, whose own handles Wine may close late.
  const DWORD handlesBefore = ProcessHandleCount();
  ASSERT_TRUE(pipe_.WriteFromClient("ab"));
  unsigned char reply[32] = {};
  EXPECT_TRUE(Send(pipe_.Server(), kPipePeek, reply, sizeof reply));
  // The peek reply's four fields, then the bytes waiting in the pipe.
  EXPECT_EQ(reply[16], 'a');
  EXPECT_EQ(reply[17], 'b');
  // The client is still connected, so this listen is refused. It stands before the handle count so
  // that the failing path is measured along with the successful peek.
  EXPECT_FALSE(Send(pipe_.Server(), kPipeListen));
  EXPECT_EQ(ProcessHandleCount(), handlesBefore) << "each waited request releases its event";
}

TEST_F(Win32Requests, WaitedRequestThatIsRefusedFails) {
  ASSERT_TRUE(pipe_.ConnectClient());
  EXPECT_FALSE(Send(pipe_.Server(), kPipeListen));
  EXPECT_FALSE(Send(kInvalidDeviceHandle, kPipePeek));
  // A peek with no room for its reply fields is refused by the pipe.
  unsigned char small[2];
  // Two bytes cannot hold the 16 bytes of fields that come before any data.
  EXPECT_FALSE(Send(pipe_.Server(), kPipePeek, small, sizeof small));
}

}  // namespace
