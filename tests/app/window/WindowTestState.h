#pragma once

// What every window test starts from, set up in one place: a fresh current
// folder (the settings file lands there), the virtual clock, the simulated device
// with one bootloader as the active platform, an idle mailbox, the abort flag
// down and no working folder; all put back at the end.

#include <cstdint>
#include <filesystem>

#include "sim/SimPlatform.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/VirtualClock.h"

struct WindowTestState {
  // realPauseUs: the real pause per virtual sleep (keeps the worker's polls
  // from spinning a core).
  explicit WindowTestState(std::uint32_t realPauseUs);
  ~WindowTestState();
  WindowTestState(const WindowTestState&) = delete;
  WindowTestState& operator=(const WindowTestState&) = delete;

  ImageFolder folder;
  std::filesystem::path previousFolder;
  VirtualClock clock;
  ScopedActiveClock useClock{clock};
  SimPlatform sim{clock};
};
