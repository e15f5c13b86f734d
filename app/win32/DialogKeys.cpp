#include "app/win32/DialogKeys.h"

#include <cstddef>
#include <cstring>

namespace {

bool HasClass(HWND window, const char* name) {
  char actual[32] = {};
  GetClassNameA(window, actual, sizeof actual);
  return _stricmp(actual, name) == 0;
}

// The chain's entry that holds the focus (itself or a window inside it); -1 for none.
int FocusedEntry(const std::vector<HWND>& chain) {
  const HWND focus = GetFocus();
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (chain[i] == focus || IsChild(chain[i], focus)) return static_cast<int>(i);
  }
  return -1;
}

void MoveFocus(const std::vector<HWND>& chain, bool backwards) {
  const int n = static_cast<int>(chain.size());
  if (n == 0) return;
  int i = FocusedEntry(chain);
  if (i < 0) i = backwards ? 0 : n - 1;
  for (int step = 0; step < n; ++step) {
    i = (i + (backwards ? n - 1 : 1)) % n;
    const HWND next = chain[static_cast<std::size_t>(i)];
    if (!IsWindowVisible(next) || !IsWindowEnabled(next)) continue;
    SetFocus(next);
    // As in a dialog, an edit field reached by Tab shows its whole text selected.
    if (HasClass(next, "Edit")) SendMessageA(next, EM_SETSEL, 0, -1);
    return;
  }
}

}  // namespace

bool HandleNavigationKey(const MSG& message, HWND form, const std::vector<HWND>& chain) {
  if (message.message != WM_KEYDOWN) return false;
  if (message.hwnd != form && !IsChild(form, message.hwnd)) return false;
  if (message.wParam == VK_TAB) {
    MoveFocus(chain, GetKeyState(VK_SHIFT) < 0);
    return true;
  }
  if (message.wParam == VK_RETURN && HasClass(message.hwnd, "Button")) {
    SendMessageA(message.hwnd, BM_CLICK, 0, 0);
    return true;
  }
  return false;
}
