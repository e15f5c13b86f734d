#pragma once

#include <windows.h>

#include <vector>

// Keyboard navigation as in any dialog, for a window that isn't a dialog: Tab and
// Shift+Tab move the focus along chain (the tab order; disabled and hidden
// controls are passed over), Enter on a button presses it. Space on a button is
// the button's own. True when message was a navigation key for a window of form.
bool HandleNavigationKey(const MSG& message, HWND form, const std::vector<HWND>& chain);
