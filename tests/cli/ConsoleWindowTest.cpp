// The console window: log texts with their line ends, progress as plain lines
// or as a bar drawn in place, and the job state the front end reads.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli/ConsoleWindow.h"

namespace {

// A temporary file standing in for a stream, read back as a whole.
class CapturedStream {
 public:
  CapturedStream() : file_(std::tmpfile()) {}
  ~CapturedStream() {
    if (file_ != nullptr) std::fclose(file_);
  }
  CapturedStream(const CapturedStream&) = delete;
  CapturedStream& operator=(const CapturedStream&) = delete;

  std::FILE* get() const { return file_; }
  std::string Text() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) text.append(buf, n);
    std::fseek(file_, 0, SEEK_END);
    return text;
  }

 private:
  std::FILE* file_;
};

class ConsoleWindowTest : public ::testing::Test {
 protected:
  ConsoleWindow Make(bool progressIsTerminal, bool logIsTerminal) {
    ConsoleWindow::Streams s;
    s.log = log.get();
    s.progress = progress.get();
    s.progressIsTerminal = progressIsTerminal;
    s.logIsTerminal = logIsTerminal;
    return ConsoleWindow(s, "/abs/image.bin");
  }
  CapturedStream log;
  CapturedStream progress;
};

TEST_F(ConsoleWindowTest, LogTextsWithEveryCrLfAsOneNewline) {
  ASSERT_NE(log.get(), nullptr);
  ConsoleWindow w = Make(false, false);
  w.AppendLog("---\r\n");
  w.AppendLog("Looking...");
  w.AppendLog("Done.\r\n");
  w.AppendLog("a\r\nb\r\n");
  w.AppendLog("lone \r and \n stay");
  EXPECT_EQ(log.Text(), "---\nLooking...Done.\na\nb\nlone \r and \n stay");
  EXPECT_EQ(progress.Text(), "");
  EXPECT_EQ(w.SelectedFileName(), "/abs/image.bin");
}

TEST_F(ConsoleWindowTest, PlainProgressLinesAtEachTenth) {
  ConsoleWindow w = Make(false, false);
  w.SetProgressRange(20);
  for (int i = 0; i < 20; ++i) w.SetProgressPosition(i);
  EXPECT_EQ(progress.Text(),
            "progress 0/20\nprogress 2/20\nprogress 4/20\nprogress 6/20\nprogress 8/20\n"
            "progress 10/20\nprogress 12/20\nprogress 14/20\nprogress 16/20\nprogress 18/20\n");
  EXPECT_EQ(log.Text(), "");
}

TEST_F(ConsoleWindowTest, PlainProgressStartsOnItsOwnLineWhenBothShareOneFile) {
  ConsoleWindow::Streams s;
  s.log = log.get();
  s.progress = log.get();
  s.sharedDestination = true;
  ConsoleWindow w(s, "");
  w.AppendLog("Waiting erase completion...");
  w.SetProgressRange(2);
  w.AppendLog(".");
  w.SetProgressPosition(1);
  w.AppendLog("Done.\r\n");
  w.SetProgressRange(1);
  EXPECT_EQ(log.Text(),
            "Waiting erase completion...\nprogress 0/2\n.\nprogress 1/2\nDone.\nprogress 0/1\n");
}

TEST_F(ConsoleWindowTest, BarSharesTheOpenLogLineOnATerminal) {
  ConsoleWindow w = Make(true, true);
  w.AppendLog("Write firmware...");
  w.SetProgressRange(4);
  w.SetProgressPosition(2);
  w.AppendLog("Done.\r\n");
  const std::string bar0 = " [..............................] 0% 0/4";
  const std::string bar2 = " [###############...............] 50% 2/4";
  EXPECT_EQ(progress.Text(), "\rWrite firmware..." + bar0 + "\rWrite firmware..." + bar2 +
                                 "\rWrite firmware..." + std::string(bar2.size(), ' ') +
                                 "\rWrite firmware...");
  EXPECT_EQ(log.Text(), "Write firmware...Done.\n");
}

TEST_F(ConsoleWindowTest, BarAloneWhenTheLogGoesElsewhere) {
  ConsoleWindow w = Make(true, false);
  w.AppendLog("Write firmware...");
  w.SetProgressRange(2);
  w.SetProgressPosition(0);  // no change: not drawn again
  w.SetProgressPosition(1);
  const std::string bar0 = " [..............................] 0% 0/2";
  const std::string bar1 = " [###############...............] 50% 1/2";
  EXPECT_EQ(progress.Text(), "\r" + bar0 + "\r" + bar1);
}

TEST_F(ConsoleWindowTest, JobStateFollowsTheWorkersCalls) {
  ConsoleWindow w = Make(false, false);
  EXPECT_FALSE(w.JobTaken());
  w.SetButtonEnabled(JobButton::BitBtn3, false);
  EXPECT_TRUE(w.JobTaken());
  EXPECT_FALSE(w.JobLogging());
  w.AppendLog("---\r\n");
  EXPECT_TRUE(w.JobLogging());
  EXPECT_FALSE(w.JobEnded());
  w.SetButtonEnabled(JobButton::BitBtn3, true);
  EXPECT_TRUE(w.JobEnded());
}

}  // namespace
