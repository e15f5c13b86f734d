// The transport's transfers over the real Win32 calls. The driver request is
// replaced by one on an overlapped named pipe whose end the test controls, so
// the real pending, wait-slice, cancel and wait-for-end paths run.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/win32/ControlCodes.h"
#include "platform/win32/Win32DevicePlatform.h"
#include "tests/platform/win32/PipeFixture.h"
#include "transport/Transfers.h"

namespace {

// Installs a realisation as the active one for a scope.
class UsePlatform {
 public:
  explicit UsePlatform(DevicePlatform& platform) : previous_(&ActivePlatform()) {
    SetActivePlatform(&platform);
  }
  ~UsePlatform() { SetActivePlatform(previous_); }
  UsePlatform(const UsePlatform&) = delete;
  UsePlatform& operator=(const UsePlatform&) = delete;

 private:
  DevicePlatform* previous_;
};

// Sends every asynchronous request as the given pipe request instead, and
// keeps the driver codes the transport asked for.
class PipeRequestPlatform final : public Win32DevicePlatform {
 public:
  explicit PipeRequestPlatform(DWORD pipeCode) : pipeCode_(pipeCode) {}

  SubmitResult Submit(DeviceHandle handle, CompletionToken completion,
                      const TransferRequest& request) override {
    submittedTo_ = handle;
    return Win32DevicePlatform::Submit(handle, completion, request);
  }

  void CancelAndWait(DeviceHandle handle, CompletionToken completion) override {
    Win32DevicePlatform::CancelAndWait(handle, completion);
    ++cancels;
    if (ReadCompletion(handle, completion, nullptr) == CompletionState::kRunning) {
      ++runningAfterCancel;
    }
  }
  // The transport hands the record back only once the request has ended.
  void ReleaseCompletion(CompletionToken completion) override {
    if (submittedTo_ != kInvalidDeviceHandle &&
        ReadCompletion(submittedTo_, completion, nullptr) == CompletionState::kRunning) {
      ++runningAtRelease;
    }
    Win32DevicePlatform::ReleaseCompletion(completion);
  }

  std::vector<std::uint32_t> codes;  // the driver codes the requests would have had
  int cancels = 0;
  int runningAfterCancel = 0;
  int runningAtRelease = 0;

 protected:
  DriverRequest ToDriver(const TransferRequest& request) override {
    DriverRequest driver = Win32DevicePlatform::ToDriver(request);
    codes.push_back(driver.code);
    driver.code = pipeCode_;
    driver.inputLength = 0;
    if (pipeCode_ == kPipeListen) {
      driver.output = nullptr;
      driver.outputLength = 0;
    }
    return driver;
  }

 private:
  DeviceHandle submittedTo_ = kInvalidDeviceHandle;
  DWORD pipeCode_;
};

class Win32Transfers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pipe_.Valid());
    TransferCancelRequested = 0;
  }
  void TearDown() override {
    TransferCancelRequested = 0;
    EXPECT_EQ(listen_.runningAtRelease, 0);
    EXPECT_EQ(peek_.runningAtRelease, 0);
    EXPECT_EQ(listen_.LiveCompletionCount(), 0) << "every completion event released";
    EXPECT_EQ(peek_.LiveCompletionCount(), 0);
  }
  // The request was cancelled and had ended before the transport let go of it.
  void ExpectCancelledAndEnded(const PipeRequestPlatform& platform) {
    EXPECT_EQ(platform.cancels, 1);
    EXPECT_EQ(platform.runningAfterCancel, 0);
  }
  // Connects the client from another thread after a real pause.
  std::thread ConnectLater(std::chrono::milliseconds pause) {
    return std::thread([this, pause] {
      std::this_thread::sleep_for(pause);
      EXPECT_TRUE(pipe_.ConnectClient());
    });
  }

  OverlappedPipe pipe_;
  PipeRequestPlatform listen_{kPipeListen};
  PipeRequestPlatform peek_{kPipePeek};
  UsePlatform useListen_{listen_};
};

TEST_F(Win32Transfers, VendorWriteGivenUpBeforeTheFirstWaitIsCancelledAndEnded) {
  TransferCancelRequested = 1;
  EXPECT_EQ(VendorWrite(pipe_.Server(), 0x50, nullptr, 0, 0x1234), kTransferGivenUp);
  EXPECT_EQ(listen_.codes, std::vector<std::uint32_t>{IoctlControlTransfer});
  ExpectCancelledAndEnded(listen_);
}

TEST_F(Win32Transfers, VendorWriteGivenUpWhileWaitingEndsAfterTheSlice) {
  std::thread setter([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    TransferCancelRequested = 1;
  });
  EXPECT_EQ(VendorWrite(pipe_.Server(), 0x4D, nullptr, 0, 0), kTransferGivenUp);
  setter.join();
  ExpectCancelledAndEnded(listen_);
}

TEST_F(Win32Transfers, VendorWriteCompletesWhenTheRequestEnds) {
  std::thread client = ConnectLater(std::chrono::milliseconds(100));
  EXPECT_EQ(VendorWrite(pipe_.Server(), 0x52, nullptr, 0, 0), kTransferOk);
  client.join();
}

TEST_F(Win32Transfers, VendorWriteRefusedAtSubmission) {
  ASSERT_TRUE(pipe_.ConnectClient());  // a connected pipe refuses to listen
  EXPECT_EQ(VendorWrite(pipe_.Server(), 0x50, nullptr, 0, 0), kTransferRefused);
}

TEST_F(Win32Transfers, VendorReadOfFewerBytesThanAskedIsAShortRead) {
  std::thread client = ConnectLater(std::chrono::milliseconds(50));
  std::uint8_t reply[8] = {};
  // The listen ends successfully with no bytes moved.
  EXPECT_EQ(VendorRead(pipe_.Server(), 0x90, reply, sizeof reply), kTransferShortRead);
  client.join();
}

TEST_F(Win32Transfers, VendorReadThatMovesExactlyTheLengthSucceeds) {
  UsePlatform usePeek(peek_);
  ASSERT_TRUE(pipe_.ConnectClient());
  ASSERT_TRUE(pipe_.WriteFromClient("abcd"));
  std::uint8_t reply[20] = {};  // the peek reply: 16 bytes of fields, then the 4 bytes
  EXPECT_EQ(VendorRead(pipe_.Server(), 0x90, reply, sizeof reply), kTransferOk);
  EXPECT_EQ(peek_.codes, std::vector<std::uint32_t>{IoctlControlTransfer});
}

TEST_F(Win32Transfers, BulkWriteCompletesWithinTheLimit) {
  std::thread client = ConnectLater(std::chrono::milliseconds(100));
  const std::vector<std::uint8_t> block(512, 0xA5);
  EXPECT_EQ(BulkWrite(pipe_.Server(), 1, block.data(), 512), kTransferOk);
  client.join();
  EXPECT_EQ(listen_.codes, std::vector<std::uint32_t>{IoctlBulkWrite});
}

TEST_F(Win32Transfers, BulkWriteThatDoesNotStayPendingIsCodeTwo) {
  UsePlatform usePeek(peek_);
  ASSERT_TRUE(pipe_.ConnectClient());
  ASSERT_TRUE(pipe_.WriteFromClient("x"));
  std::vector<std::uint8_t> block(512, 0);
  // Completed within the submission.
  EXPECT_EQ(BulkWrite(pipe_.Server(), 1, block.data(), 512), kTransferRefused);
  // Refused: the peek has no room for its reply fields.
  EXPECT_EQ(BulkWrite(pipe_.Server(), 1, block.data(), 2), kTransferRefused);
}

TEST_F(Win32Transfers, NoDeviceSubmitsNothing) {
  std::uint8_t reply[4];
  EXPECT_EQ(VendorWrite(kInvalidDeviceHandle, 0x50, nullptr, 0, 0), kTransferNoDevice);
  EXPECT_EQ(VendorRead(kInvalidDeviceHandle, 0x90, reply, 4), kTransferNoDevice);
  EXPECT_EQ(BulkWrite(kInvalidDeviceHandle, 1, reply, 4), kTransferNoDevice);
  EXPECT_TRUE(listen_.codes.empty());
}

}  // namespace
