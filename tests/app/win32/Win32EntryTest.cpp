// The program entry: an exception that leaves its steps is shown, and it returns 0.
#include "app/win32/ProgramEntry.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(Win32ProgramEntry, AnExceptionIsShownWithItsMessage) {
  std::vector<std::string> shown;
  // The steps and the display of a message come in as callables, so the test runs without a window
  // or message box.
  const int status = RunGuarded([] { throw std::runtime_error("no window"); },
                                [&](const std::string& message) { shown.push_back(message); });
  EXPECT_EQ(status, 0);
  // Comparing the whole list also checks that the message is shown exactly once.
  EXPECT_EQ(shown, std::vector<std::string>{"no window"});
}

TEST(Win32ProgramEntry, AnythingElseThrownIsShownWithAnEmptyMessage) {
  std::vector<std::string> shown;
  // An int carries no message text, so the handler gets an empty string.
  EXPECT_EQ(RunGuarded([] { throw 42; }, [&](const std::string& m) { shown.push_back(m); }), 0);
  // One empty entry, not an empty list: the handler must still be called.
  EXPECT_EQ(shown, std::vector<std::string>{""});
}

TEST(Win32ProgramEntry, StepsThatEndNormallyShowNothing) {
  bool ran = false;
  bool shown = false;
  EXPECT_EQ(RunGuarded([&] { ran = true; }, [&](const std::string&) { shown = true; }), 0);
  EXPECT_TRUE(ran);
  EXPECT_FALSE(shown);
}

}  // namespace
