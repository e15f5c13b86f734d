// The one-slot mailbox: each operation touches the byte once under the lock, the
// last write wins, and concurrent use from two threads is race-free.
#include <gtest/gtest.h>

#include <thread>

#include "jobs/CommandMailbox.h"

TEST(CommandCodes, HaveTheirByteValues) {
  EXPECT_EQ(cmdIdle, 0);
  EXPECT_EQ(cmdStop, 1);
  EXPECT_EQ(cmdDetect, 2);
  EXPECT_EQ(cmdUpdateDsp, 3);
  EXPECT_EQ(cmdUpdateUi, 4);
}

TEST(SafeQueueHandler, StartsIdleAndTakesTheLastWrite) {
  SafeQueueHandler box;
  EXPECT_EQ(box.Read(), cmdIdle);
  box.Write(cmdDetect);
  EXPECT_EQ(box.Read(), cmdDetect);
  box.Write(cmdStop);  // overwrites whatever was there
  EXPECT_EQ(box.Read(), cmdStop);
  box.Write(200);  // any byte is kept as it is
  EXPECT_EQ(box.Read(), 200);
  box.Clear();
  EXPECT_EQ(box.Read(), cmdIdle);
}

// A cleared slot holds no request either: a later read of it must not find the
// file of a job that was never taken.
TEST(SafeQueueHandler, ClearLeavesNoRequestBehind) {
  SafeQueueHandler box;
  JobRequest request;
  request.fileName = "fw.bin";
  box.Write(cmdUpdateDsp, request);
  EXPECT_EQ(box.Request().fileName, "fw.bin");
  box.Clear();
  EXPECT_EQ(box.Read(), cmdIdle);
  EXPECT_EQ(box.Request().fileName, "");
}

TEST(CommandMailbox, PostAndPeekGoThroughTheProcessMailbox) {
  CommandMailbox.Clear();
  PostCommand(cmdUpdateUi);
  EXPECT_EQ(PeekCommand(), cmdUpdateUi);
  EXPECT_EQ(CommandMailbox.Read(), cmdUpdateUi);
  CommandMailbox.Clear();
  EXPECT_EQ(PeekCommand(), cmdIdle);
}

TEST(CommandMailbox, TwoThreadsSeeOnlyWrittenValues) {
  SafeQueueHandler box;
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      box.Write(i % 2 == 0 ? cmdDetect : cmdUpdateDsp);
      box.Clear();
    }
  });
  int bad = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::uint8_t code = box.Read();
    if (code != cmdIdle && code != cmdDetect && code != cmdUpdateDsp) ++bad;
  }
  writer.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(box.Read(), cmdIdle);
}

TEST(AbortRequested, IsOneAtomicByteThatStartsCleared) {
  static_assert(sizeof(AbortRequested) == 1);
  EXPECT_EQ(AbortRequested.load(), 0);
}
