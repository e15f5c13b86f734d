#pragma once

#include <windows.h>

#include <vector>

#include "app/common/FormTable.h"
#include "app/win32/GdiHandles.h"

// The form's window and its controls, made with the system's own window classes
// from the form's shared description, and the fonts and brushes they are drawn with.
struct FormControls {
  struct Entry {
    const Component* component;
    HWND window;
    HBRUSH brush;  // its own background, owned by brushes; nullptr for the system's
  };

  HWND form = nullptr;
  std::vector<Entry> entries;  // declaration order; the dialog has no window
  UniqueFont formFont;
  UniqueFont ownFont;  // components with a font of their own (the log, the file field)
  std::vector<UniqueBrush> brushes;

  HWND Find(const char* name) const;
  // The component a control stands for; nullptr for a window that isn't one.
  const Component* ComponentOf(HWND window) const;
};

// Registers the form's window class (once per process) and creates the form window
// with its client area of the description's size, centred on the desktop, hidden.
// param reaches proc with WM_NCCREATE / WM_CREATE.
HWND CreateFormWindow(WNDPROC proc, void* param);

// Creates every component's control on controls.form. False when one could not be
// made (the controls made so far go with the form).
bool CreateFormControls(FormControls& controls);

// For WM_CTLCOLOREDIT / WM_CTLCOLORSTATIC: sets the control's text and background
// colours on dc and returns its brush, or nullptr for the system's own colours.
HBRUSH ControlColours(const FormControls& controls, HWND control, HDC dc);

// The system colour (COLORREF) of a description's colour; fallback for kDefault.
COLORREF ToColorRef(const FormColour& colour, COLORREF fallback);

// The part of the tab control's client area in which its page lies.
RECT PageArea(HWND pageControl);
