// The Windows suspend inhibitor: the thread's execution state asks for the
// system to stay awake while the inhibition lives, and no longer.

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>

#include "platform/SleepInhibitor.h"

namespace {

constexpr EXECUTION_STATE kAwake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;

TEST(Win32SleepInhibitor, SystemRequiredWhileHeldAndResetAfter) {
  std::unique_ptr<SleepInhibition> held = SystemSleepInhibitor().Acquire();
  ASSERT_NE(held, nullptr);
  // Setting a state returns the one before it: set the same again to read it.
  EXPECT_EQ(SetThreadExecutionState(kAwake) & kAwake, kAwake);
  held.reset();
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS) & ES_SYSTEM_REQUIRED, 0u);
}

}  // namespace
