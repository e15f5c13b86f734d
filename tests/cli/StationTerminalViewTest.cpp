// The station's terminal view as a terminal of a given size receives it: every
// redraw within the terminal's rows (so it never scrolls), the tally always
// last, the slots in natural order, and each line fitted to the width by
// cutting its middle, never its result.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/StationConsole.h"
#include "cli/TextFit.h"
#include "tests/support/CapturedStream.h"

namespace {

// ---- Natural order and the middle cut --------------------------------------

struct SlotOrderCase {
  const char* before;
  const char* after;
};

class NaturalOrderTest : public ::testing::TestWithParam<SlotOrderCase> {};

// Checks each pair both ways round, so a comparison that calls both names less than the other
// fails as surely as one that gets the order wrong.
TEST_P(NaturalOrderTest, NumbersCompareByValue) {
  EXPECT_TRUE(NaturalLess(GetParam().before, GetParam().after));
  EXPECT_FALSE(NaturalLess(GetParam().after, GetParam().before));
}

// Plain text order would put "usb:1-10" before "usb:1-2", because '1' sorts before '2'; here the
// digit runs 2 and 10 are compared as numbers. "#02" and "#2" have the same value, so the text
// decides and '0' comes before '2'. "#2" and "#003" show that value outranks text: 2 is less than
// 3, although as text "#003" would come first.
INSTANTIATE_TEST_SUITE_P(Names, NaturalOrderTest,
                         ::testing::Values(SlotOrderCase{"\\\\?\\sim#vela#2", "\\\\?\\sim#vela#19"},
                                           SlotOrderCase{"usb:1-2", "usb:1-10"},
                                           SlotOrderCase{"usb:1-1.9", "usb:1-1.10"},
                                           SlotOrderCase{"usb:1-9.4", "usb:2-1"},
                                           SlotOrderCase{"usb:1-1", "usb:1-1.1"},
                                           SlotOrderCase{"#02", "#2"},  // equal value: by text
                                           SlotOrderCase{"#2", "#003"}, SlotOrderCase{"a", "b"}));

// A sort comparator must answer false for equal names, or std::sort has undefined behaviour. The
// empty name is held to the same rule.
TEST(NaturalOrder, ANameIsNotBeforeItself) {
  EXPECT_FALSE(NaturalLess("usb:1-10", "usb:1-10"));
  EXPECT_FALSE(NaturalLess("", ""));
}

struct MiddleCutCase {
  std::string text;
  std::size_t width;
  std::string shown;
};

class CutMiddleTest : public ::testing::TestWithParam<MiddleCutCase> {};

TEST_P(CutMiddleTest, KeepsTheStartAndTheEnd) {
  const std::string shown = CutMiddle(GetParam().text, GetParam().width);
  EXPECT_EQ(shown, GetParam().shown);
  EXPECT_LE(shown.size(), GetParam().width);
}

// At width 39 the three dots leave 36 characters, 18 from the start ("\\?\sim#vela#0  SI") and 18
// from the end ("e command...Error!"). At width 5 one character stays on each side. At width 3 the
// dots would fill the whole line, so the last three characters are shown without them, and at
// width 0 nothing is shown. Text exactly as long as the width is left whole.
INSTANTIATE_TEST_SUITE_P(
    Lines, CutMiddleTest,
    ::testing::Values(MiddleCutCase{"short", 39, "short"}, MiddleCutCase{"exactly", 7, "exactly"},
                      MiddleCutCase{
                          "\\\\?\\sim#vela#0  SIM0001  failed: Send erase command...Error!", 39,
                          "\\\\?\\sim#vela#0  SI...e command...Error!"},
                      MiddleCutCase{"abcdefgh", 5, "a...h"}, MiddleCutCase{"abcdefgh", 3, "fgh"},
                      MiddleCutCase{"abcdefgh", 0, ""}));

// ---- The view on a terminal of a given size --------------------------------

// The frames written so far: each redraw moves up over the lines of the one
// before ("\x1b[<n>A"), then writes its own lines.
struct ViewFrame {
  // Stays 0 when the frame does not begin with a cursor movement, as is expected of the first one.
  int movedUp = 0;
  std::vector<std::string> lines;
};

// Splits the output at each "\x1b[J" (erase to the end of the screen), which closes a redraw, and
// strips the control codes so that tests compare plain text. A change in the codes the view writes
// has to be followed here.
std::vector<ViewFrame> ViewFrames(const std::string& out) {
  std::vector<ViewFrame> frames;
  std::size_t at = 0;
  while (at < out.size()) {
    ViewFrame frame;
    if (out.compare(at, 2, "\x1b[") == 0 && out.find('A', at) != std::string::npos) {
      const std::size_t a = out.find('A', at);
      // For "\x1b[4A" this reads 4. std::stoi throws if something other than a number stands
      // between the bracket and the 'A', which fails the test.
      frame.movedUp = std::stoi(out.substr(at + 2, a - at - 2));
      at = a + 1;
    }
    const std::size_t end = out.find("\x1b[J", at);
    // Without a closing "\x1b[J" the count is huge and substr stops at the end of the text, so the
    // remainder becomes the last frame.
    const std::string body = out.substr(at, end - at);
    at = end == std::string::npos ? out.size() : end + 3;
    // A newline ends a line and does not open another: "a\nb\n" gives two lines, with no empty
    // third one. The count can therefore be compared with the rows the cursor moves up.
    for (std::size_t i = 0; i < body.size();) {
      const std::size_t nl = body.find('\n', i);
      std::string line = body.substr(i, nl - i);
      // The five characters are the carriage return, escape, '[', '2' and 'K', which clear the row
      // before it is written again.
      if (line.rfind("\r\x1b[2K", 0) == 0) line.erase(0, 5);
      frame.lines.push_back(line);
      i = nl == std::string::npos ? body.size() : nl + 1;
    }
    frames.push_back(frame);
  }
  return frames;
}

class TerminalViewTest : public ::testing::Test {
 protected:
  // The sizes are captured by value, but the clock goes through this and the output through file_,
  // so a view must not outlive its fixture. Views local to a test body meet that.
  StationConsole::Options Options(int columns, int rows) {
    StationConsole::Options o;
    o.mode = StationConsole::Mode::kTerminal;
    o.out = file_.get();
    o.columns = [columns] { return columns; };
    o.rows = [rows] { return rows; };
    o.nowMs = [this] { return now_; };
    return o;
  }

  std::string Written() const { return file_.Text(); }

  static std::string Slot(int i) { return "\\\\?\\sim#vela#" + std::to_string(i); }

  CapturedStream file_;
  // No test here moves this clock, so every Tick sees the same time.
  std::uint64_t now_ = 0;
};

struct TerminalSizeCase {
  const char* name;
  int slots;
  int rows;
  // One row is kept for the cursor and one line for the tally, so at most rows - 2 slots are
  // shown, or rows - 3 once the line for the others is needed.
  int shownSlots;
  bool othersLine;  // a line for the slots not shown
};

class TerminalSizeTest : public TerminalViewTest,
                         public ::testing::WithParamInterface<TerminalSizeCase> {};

TEST_P(TerminalSizeTest, EveryRedrawStaysWithinTheRowsAndEndsWithTheTally) {
  const TerminalSizeCase& c = GetParam();
  StationConsole view(Options(100, c.rows));
  // Arrivals in reverse order: the view orders them itself.
  for (int i = c.slots - 1; i >= 0; --i) view.Arrived(Slot(i));
  for (int pass = 0; pass < 5; ++pass) view.Tick();
  const std::vector<ViewFrame> frames = ViewFrames(Written());
  // Five ticks give exactly five frames, so the arrivals themselves write nothing and a Tick
  // redraws even when nothing has changed.
  ASSERT_EQ(frames.size(), 5u);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const ViewFrame& frame = frames[f];
    // With the line the cursor is left on, the view fits: no redraw scrolls.
    EXPECT_LT(static_cast<int>(frame.lines.size()), c.rows > 0 ? c.rows : 24) << "frame " << f;
    // Moving up by exactly the previous frame's line count puts the cursor back on its first line.
    // Fewer would leave old lines standing above, more would overwrite what was on the terminal
    // before the view.
    EXPECT_EQ(frame.movedUp, f == 0 ? 0 : static_cast<int>(frames[f - 1].lines.size()));
    ASSERT_FALSE(frame.lines.empty());
    // rfind with position 0 tests for a prefix only, so whatever follows the counts on the tally
    // line is left open.
    EXPECT_EQ(frame.lines.back().rfind("passed 0, failed 0, running 0", 0), 0u)
        << frame.lines.back();
  }
  const std::vector<std::string>& lines = frames.back().lines;
  for (int i = 0; i < c.shownSlots; ++i) {
    EXPECT_EQ(lines.at(i), Slot(i) + "  -  arrived") << "slot order";
  }
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(c.shownSlots + (c.othersLine ? 2 : 1)));
  if (c.othersLine) {
    EXPECT_EQ(lines.at(c.shownSlots),
              "... " + std::to_string(c.slots - c.shownSlots) + " more slots (0 running)");
  }
}

// On 24 rows there are 23 usable lines: 22 slots and the tally just fit. A 23rd slot costs two
// places, since the others line needs one as well, leaving 21 slots and "... 2 more slots". Three
// rows leave two lines, the others line and the tally; two rows leave the tally alone. A height of
// 0 is treated as 24.
INSTANTIATE_TEST_SUITE_P(
    Sizes, TerminalSizeTest,
    ::testing::Values(TerminalSizeCase{"AllFit", 3, 24, 3, false},
                      TerminalSizeCase{"JustFit", 22, 24, 22, false},
                      TerminalSizeCase{"OneTooMany", 23, 24, 21, true},
                      TerminalSizeCase{"ThirtySlotsOnTwentyFourRows", 30, 24, 21, true},
                      TerminalSizeCase{"TwelveSlotsOnEightRows", 12, 8, 5, true},
                      TerminalSizeCase{"OnlyTheOthersLineFits", 4, 3, 0, true},
                      TerminalSizeCase{"OnlyTheTallyFits", 4, 2, 0, false},
                      TerminalSizeCase{"UnknownHeightIsTwentyFour", 30, 0, 21, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalViewTest, ARunningSlotOutOfViewIsCountedOnTheOthersLine) {
  StationConsole view(Options(100, 5));
  for (int i = 0; i < 6; ++i) view.Arrived(Slot(i));
  // Five rows leave four lines: slots 0 and 1, the others line and the tally. Slot 5 is therefore
  // among the four hidden ones, and its run must still show in both counts.
  view.UnitStarted({Slot(5), "SIM0006", true, "", std::nullopt});
  view.Tick();
  const std::vector<ViewFrame> frames = ViewFrames(Written());
  ASSERT_FALSE(frames.empty());
  const std::vector<std::string>& lines = frames.back().lines;
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "... 4 more slots (1 running)");
  EXPECT_EQ(lines[3].rfind("passed 0, failed 0, running 1", 0), 0u) << lines[3];
}

TEST_F(TerminalViewTest, ALongLineLosesItsMiddleNeverItsResult) {
  StationConsole view(Options(40, 24));
  const UnitInfo unit{Slot(0), "SIM0001", true, "", std::nullopt};
  view.UnitStarted(unit);
  UnitReport report;
  report.unit = unit;
  report.end = UnitEnd::kFailed;
  report.lastLine = "Send erase command...Error!";
  view.UnitEnded(report);
  view.Tick();
  const std::vector<ViewFrame> frames = ViewFrames(Written());
  ASSERT_FALSE(frames.empty());
  const std::string row = frames.back().lines.at(0);
  // The limit is one less than the 40 columns, so the last column stays free.
  EXPECT_LE(row.size(), 39u) << row;
  EXPECT_EQ(row.rfind(Slot(0).substr(0, 8), 0), 0u) << row;
  EXPECT_EQ(row.substr(row.size() - 6), "Error!") << row;
}

}  // namespace
