/*
 * Builds the common starting state on construction and undoes it on destruction; the globals are
 * cleared at both ends, so no test sees what another left behind.
 */
#include "tests/app/window/WindowTestState.h"

#include "app/common/WindowController.h"
#include "jobs/CommandMailbox.h"
#include "platform/DevicePlatform.h"

namespace {

void ClearWindowGlobals() {
  CommandMailbox.Clear();
  AbortRequested = 0;
  WorkingFolder.clear();
}

}  // namespace

WindowTestState::WindowTestState(std::uint32_t realPauseUs)
    : previousFolder(std::filesystem::current_path()), clock(realPauseUs) {
  std::filesystem::current_path(folder.Path(""));
  sim.AddDevice(SimDeviceSpec{});
  SetActivePlatform(&sim);
  ClearWindowGlobals();
}

WindowTestState::~WindowTestState() {
  SetActivePlatform(nullptr);
  ClearWindowGlobals();
  // Leaves the folder before the folder member is destroyed.
  std::filesystem::current_path(previousFolder);
}
