// The console window: log texts with their line ends, progress as plain lines
// or as a bar drawn in place, and the job state the front end reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/ConsoleWindow.h"
#include "jobs/StepLog.h"
#include "tests/support/CapturedStream.h"

namespace {

// A step begun as the jobs begin one (jobs/StepLog.h): its event, then its name.
void BeginStep(JobWindow& w, const std::string& name) {
  const JobStep step = name == "Waiting erase completion..." ? JobStep::kEraseWait
                       : name == "Write firmware..."         ? JobStep::kWriteBlocks
                                                             : JobStep::kNone;
  StepLog(w).Begin(step, name);
}

class ConsoleWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(log.get(), nullptr);
    ASSERT_NE(progress.get(), nullptr);
  }
  ConsoleWindow Make(bool progressIsTerminal, bool logIsTerminal, int columns = 0) {
    ConsoleWindow::Streams s;
    if (columns != 0) s.progressColumns = [columns] { return columns; };
    s.log = log.get();
    s.progress = progress.get();
    s.progressIsTerminal = progressIsTerminal;
    s.logIsTerminal = logIsTerminal;
    return ConsoleWindow(s);
  }
  // A terminal bar with a clock: the step's text, the range set at 0 ms, then
  // the position at atMs. Returns the last drawing.
  std::string TimedBar(const std::string& step, int max, int pos, std::uint64_t atMs,
                       int columns = 80, bool logIsTerminal = false) {
    std::uint64_t now = 0;
    ConsoleWindow::Streams s;
    s.log = log.get();
    s.progress = progress.get();
    s.progressIsTerminal = true;
    s.logIsTerminal = logIsTerminal;
    s.progressColumns = [columns] { return columns; };
    s.nowMs = [&now] { return now; };
    ConsoleWindow w(s);
    BeginStep(w, step);
    w.SetProgressRange(max);
    now = atMs;
    w.SetProgressPosition(pos);
    const std::string text = progress.Text();
    return text.substr(text.rfind('\r') + 1);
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

// One file for both (2>&1 into a log, a CI job): whole lines only. The log's
// lines stay intact, the progress lines come before the step's line, and the
// last of them is the phase's final count.
TEST_F(ConsoleWindowTest, SharingOneFileEveryLineIsWholeAndProgressEndsWithTheFinalCount) {
  ConsoleWindow::Streams s;
  s.log = log.get();
  s.progress = log.get();
  s.sharedDestination = true;
  ConsoleWindow w(s);
  BeginStep(w, "Waiting erase completion...");
  w.SetProgressRange(15);
  w.AppendLog(".");
  w.SetProgressPosition(1);
  w.AppendLog(".");
  w.SetProgressPosition(2);
  w.AppendLog("Done.\r\n");
  BeginStep(w, "Write firmware...");
  w.SetProgressRange(3);
  for (int block = 0; block < 3; ++block) w.SetProgressPosition(block);
  w.AppendLog("Done.\r\n");
  w.AppendLog("Restart to normal mode...");
  EXPECT_EQ(log.Text(),
            "progress 0/15\nprogress 2/15\nWaiting erase completion.....Done.\n"
            "progress 0/3\nprogress 1/3\nprogress 2/3\nprogress 3/3\nWrite firmware...Done.\n");
  // The line still open at the job's end goes out then.
  w.Finish();
  EXPECT_EQ(log.Text().substr(log.Text().rfind('\n') + 1), "Restart to normal mode...");
}

// A write that failed shows the last position reached, not the whole range.
TEST_F(ConsoleWindowTest, PlainProgressOfAFailedWriteEndsWhereItStopped) {
  ConsoleWindow w = Make(false, false);
  BeginStep(w, "Write firmware...");
  w.SetProgressRange(30);
  for (int block = 0; block < 5; ++block) w.SetProgressPosition(block);
  w.AppendLog("Error!\r\n");
  EXPECT_EQ(progress.Text(), "progress 0/30\nprogress 3/30\nprogress 4/30\n");
  EXPECT_EQ(log.Text(), "Write firmware...Error!\n");
}

TEST_F(ConsoleWindowTest, BarSharesTheOpenLogLineOnATerminal) {
  ConsoleWindow w = Make(true, true);
  BeginStep(w, "Write firmware...");
  w.SetProgressRange(4);
  w.SetProgressPosition(2);
  w.AppendLog("Done.\r\n");
  const std::string bar0 = " [..............................] 0% 0/4";
  const std::string bar2 = " [###############...............] 50% 2/4";
  EXPECT_EQ(progress.Text(), "\rWrite firmware..." + bar0 + "\rWrite firmware..." + bar2 +
                                 // Two more blanks: where the terminal echoes a Ctrl-C.
                                 "\rWrite firmware..." + std::string(bar2.size() + 2, ' ') +
                                 "\rWrite firmware...");
  EXPECT_EQ(log.Text(), "Write firmware...Done.\n");
}

// A bar that reached the terminal's last column would wrap, and every "\r"
// after it would redraw on the wrong row, leaving a trail of half bars.
struct WidthCase {
  const char* name;
  int columns;
  const char* firstDrawing;  // after "\r" and the open line; empty: nothing drawn
};

void PrintTo(const WidthCase& c, std::ostream* os) {
  *os << c.name;
}

class BarWidthTest : public ConsoleWindowTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(BarWidthTest, StaysOffTheLastColumn) {
  const WidthCase& c = GetParam();
  ConsoleWindow w = Make(true, true, c.columns);
  const std::string step = "Waiting erase completion...";
  w.AppendLog(step);
  w.SetProgressRange(15);
  for (int p = 0; p < 14; ++p) {
    w.SetProgressPosition(p);
    w.AppendLog(".");  // the DSP's failed polls make the open line grow
  }
  w.AppendLog("Done.\r\n");
  // Built by appending: g++ 12 at -O3 warns (-Wrestrict, a false positive) on
  // "string&& + literal".
  std::string expected = step;
  expected.append(14, '.').append("Done.\n");
  EXPECT_EQ(log.Text(), expected);

  const std::string text = progress.Text();
  std::vector<std::string> pieces;
  std::stringstream in(text);
  for (std::string piece; std::getline(in, piece, '\r');) pieces.push_back(piece);
  std::size_t widest = 0;
  for (const std::string& piece : pieces) widest = std::max(widest, piece.size());
  EXPECT_LT(widest, static_cast<std::size_t>(c.columns)) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  if (c.firstDrawing[0] == '\0') {
    EXPECT_EQ(text, "");
  } else {
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces[1], step + c.firstDrawing);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Widths, BarWidthTest,
    ::testing::Values(WidthCase{"Wide", 200, " [..............................] 0% 0/15"},
                      WidthCase{"Eighty", 80, " [..............................] 0% 0/15"},
                      WidthCase{"Sixty", 60, " [...................] 0% 0/15"},
                      WidthCase{"NoRoomForCells", 40, " 0% 0/15"},
                      WidthCase{"NarrowerThanTheLine", 20, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleWindowTest, BarAloneWhenTheLogGoesElsewhere) {
  ConsoleWindow w = Make(true, false);
  BeginStep(w, "Write firmware...");
  w.SetProgressRange(2);
  w.SetProgressPosition(0);  // no change: not drawn again
  w.SetProgressPosition(1);
  const std::string bar0 = " [..............................] 0% 0/2";
  const std::string bar1 = " [###############...............] 50% 1/2";
  EXPECT_EQ(progress.Text(), "\r" + bar0 + "\r" + bar1);
}

TEST_F(ConsoleWindowTest, BarShowsRateAndTimeLeftWhenGivenAClock) {
  // 25 blocks of 512 bytes in 2 s: 6400 B/s, 75 blocks (6 s) to go.
  EXPECT_EQ(TimedBar("Write firmware...", 100, 25, 2000, 120),
            " [#######.......................] 25% 25/100 6 KiB/s 0:06 left");
  // Nothing is known yet at the start: no rate, no time.
  EXPECT_NE(progress.Text().find(" 0% 0/100\r"), std::string::npos) << progress.Text();
}

TEST_F(ConsoleWindowTest, EraseWaitShowsTimeLeftButNoRate) {
  EXPECT_EQ(TimedBar("Waiting erase completion...", 15, 3, 3000),
            " [######........................] 20% 3/15 0:12 left");
}

TEST_F(ConsoleWindowTest, TimingGivesWayFirstWhenRoomRunsShort) {
  // 39 usable columns less the open line (17) and the echo room (2): room for
  // a short bar, not for the timing.
  EXPECT_EQ(TimedBar("Write firmware...", 100, 50, 2000, 40, true),
            "Write firmware... [###...] 50% 50/100");
}

// --quiet: each line goes out whole, in one write, once it is complete, on a
// terminal or not, so that several processes writing one file never tear one;
// the line still open at the job's end goes out then.
TEST_F(ConsoleWindowTest, QuietWritesWholeLinesOnly) {
  for (const bool terminal : {false, true}) {
    CapturedStream quietLog;
    ConsoleWindow::Streams s;
    s.log = quietLog.get();
    s.progress = progress.get();
    s.logIsTerminal = terminal;
    s.progressIsTerminal = terminal;
    s.quiet = true;
    ConsoleWindow w(s);
    w.AppendLog("Check file selection...");
    EXPECT_EQ(quietLog.Text(), "") << terminal;
    w.AppendLog("Done.\r\n");
    EXPECT_EQ(quietLog.Text(), "Check file selection...Done.\n") << terminal;
    w.AppendLog("Waiting erase completion...");
    w.SetProgressRange(15);
    w.AppendLog(".");
    w.SetProgressPosition(1);
    w.AppendLog(".");
    EXPECT_EQ(quietLog.Text(), "Check file selection...Done.\n") << terminal;
    w.AppendLog("Done.\r\nWrite firmware...");
    EXPECT_EQ(quietLog.Text(), "Check file selection...Done.\nWaiting erase completion.....Done.\n")
        << terminal;
    w.Finish();
    EXPECT_EQ(quietLog.Text(),
              "Check file selection...Done.\nWaiting erase completion.....Done.\n"
              "Write firmware...")
        << terminal;
  }
  EXPECT_EQ(progress.Text(), "");
}

TEST_F(ConsoleWindowTest, QuietShowsNoProgressButTheWholeLog) {
  for (const bool terminal : {false, true}) {
    CapturedStream quietLog;
    CapturedStream quietProgress;
    ConsoleWindow::Streams s;
    s.log = quietLog.get();
    s.progress = quietProgress.get();
    s.progressIsTerminal = terminal;
    s.quiet = true;
    ConsoleWindow w(s);
    BeginStep(w, "Write firmware...");
    w.SetProgressRange(4);
    for (int i = 0; i < 4; ++i) w.SetProgressPosition(i);
    w.AppendLog("Done.\r\n");
    EXPECT_EQ(quietProgress.Text(), "") << terminal;
    EXPECT_EQ(quietLog.Text(), "Write firmware...Done.\n");
  }
}

}  // namespace
