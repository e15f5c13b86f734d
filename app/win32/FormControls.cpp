#include "app/win32/FormControls.h"

#include <commctrl.h>

#include <cstring>
#include <span>

namespace {

const char* const kFormClass = "TForm1";
const char* const kPageClass = "TTabSheet";
constexpr int kFirstControlId = 100;

constexpr DWORD kFormStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

// A page passes what its controls report on to the form, which handles it.
LRESULT CALLBACK PageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
  // Controls send these messages to their direct parent, which is the page. Without the relay the
  // form would not learn of a click on a page's button, nor be asked for the colours of its edits.
  // The result is passed back because the colour messages answer with a brush.
  switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      return SendMessageA(GetParent(page), message, wParam, lParam);
    default:
      return DefWindowProcA(page, message, wParam, lParam);
  }
}

// Anything but the button face, a fixed colour included, gets the window colour. System colour
// brushes belong to the system, so nobody deletes them.
HBRUSH ClassBrush(const FormColour& colour) {
  if (colour.kind == FormColour::Kind::kButtonFace) return GetSysColorBrush(COLOR_BTNFACE);
  return GetSysColorBrush(COLOR_WINDOW);
}

// The program's own icon (resource 1, packaging/windows/program.rc.in), at the
// size Windows draws it in the title bar (small) and the task switcher (large);
// a program built without the icon shows Windows' own. Loaded once for the
// class, which lasts as long as the program. Not shared: a shared icon comes
// back at the size it was first loaded at, whatever size is asked for.
constexpr WORD kProgramIconId = 1;

HICON ProgramIcon(HINSTANCE instance, int widthMetric, int heightMetric) {
  const int width = GetSystemMetrics(widthMetric);
  const int height = GetSystemMetrics(heightMetric);
  if (HANDLE icon = LoadImageA(instance, MAKEINTRESOURCEA(kProgramIconId), IMAGE_ICON, width,
                               height, LR_DEFAULTCOLOR)) {
    return static_cast<HICON>(icon);
  }
  return static_cast<HICON>(LoadImageA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION),
                                       IMAGE_ICON, width, height, LR_SHARED));
}

bool RegisterClasses(WNDPROC formProc) {
  static bool registered = false;
  if (registered) return true;
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSEXA form{};
  form.cbSize = sizeof form;
  form.lpfnWndProc = formProc;
  form.hInstance = instance;
  form.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  form.hIcon = ProgramIcon(instance, SM_CXICON, SM_CYICON);
  form.hIconSm = ProgramIcon(instance, SM_CXSMICON, SM_CYSMICON);
  form.hbrBackground = ClassBrush(MainForm().colour);
  form.lpszClassName = kFormClass;
  WNDCLASSEXA page{};
  page.cbSize = sizeof page;
  page.lpfnWndProc = PageProc;
  page.hInstance = instance;
  page.hCursor = form.hCursor;
  page.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);  // the tab control's body
  page.lpszClassName = kPageClass;
  registered = RegisterClassExA(&form) != 0 && RegisterClassExA(&page) != 0;
  return registered;
}

// Unsmoothed, as Windows draws Tahoma at this size without ClearType: smoothed,
// a caption of dots ("...") came out as faint grey specks, as if disabled.
UniqueFont MakeFont(const FormFontSpec& spec) {
  return UniqueFont(CreateFontA(spec.height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                NONANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, spec.family));
}

bool SameFont(const FormFontSpec& a, const FormFontSpec& b) {
  return a.height == b.height && std::strcmp(a.family, b.family) == 0;
}

struct ControlKind {
  const char* windowClass;
  DWORD style;
  DWORD exStyle;
};

ControlKind KindOf(const Component& c) {
  const DWORD tabStop = c.tabStop ? WS_TABSTOP : 0;
  const DWORD border = c.flat ? WS_BORDER : 0;
  const DWORD exBorder = c.flat ? 0 : WS_EX_CLIENTEDGE;
  const DWORD readOnly = c.readOnly ? ES_READONLY : 0;
  switch (c.kind) {
    case ComponentKind::kPageControl:
      return {WC_TABCONTROLA,
              WS_CLIPSIBLINGS | tabStop | (MainForm().tabsAtBottom ? TCS_BOTTOM : 0u), 0};
    case ComponentKind::kTabSheet:
      return {kPageClass, WS_CLIPSIBLINGS | WS_CLIPCHILDREN, WS_EX_CONTROLPARENT};
    case ComponentKind::kButton:
      return {"BUTTON", BS_PUSHBUTTON | tabStop, 0};
    case ComponentKind::kMemo:
      return {"EDIT",
              WS_CLIPSIBLINGS | ES_MULTILINE | ES_AUTOVSCROLL | readOnly | tabStop | border |
                  (c.verticalScrollOnly ? WS_VSCROLL : WS_VSCROLL | WS_HSCROLL),
              exBorder};
    case ComponentKind::kEdit:
      return {"EDIT", ES_AUTOHSCROLL | readOnly | tabStop | border, exBorder};
    case ComponentKind::kProgressBar:
      return {PROGRESS_CLASSA, tabStop, 0};
    case ComponentKind::kComboBox:
      return {"COMBOBOX", CBS_DROPDOWNLIST | WS_VSCROLL | tabStop, 0};
    case ComponentKind::kCheckBox:
      return {"BUTTON", BS_AUTOCHECKBOX | tabStop, 0};
    case ComponentKind::kSlotTable:
      return {WC_LISTVIEWA, LVS_REPORT | LVS_NOSORTHEADER | LVS_SHOWSELALWAYS | tabStop,
              WS_EX_CLIENTEDGE};
    case ComponentKind::kLabel:
      return {"STATIC", SS_LEFT | SS_NOPREFIX, 0};
    case ComponentKind::kOpenDialog:
      break;
  }
  return {nullptr, 0, 0};
}

// The place of a component in its window parent's client area.
RECT PlaceOf(const Component& c, const FormControls& controls, HWND parent) {
  // A RECT holds edges, not sizes: left 10 and width 75 give right 85.
  RECT r{c.place.left, c.place.top, c.place.left + c.place.width, c.place.top + c.place.height};
  if (c.alignment == Alignment::kClient) GetClientRect(parent, &r);
  if (c.kind == ComponentKind::kTabSheet) {
    // A page is a sibling of its tab control, laid over the tab control's display
    // area, as the system's own property sheets do.
    const HWND pages = controls.Find(c.parent);
    r = PageArea(pages);
    // PageArea answers in the tab control's coordinates, but the page is placed in the form's.
    // With the tab control's client area at (8, 8) in the form and a display area starting at (4,
    // 24), the page starts at (12, 32).
    MapWindowPoints(pages, parent, reinterpret_cast<POINT*>(&r), 2);
  }
  return r;
}

// A tab sheet names its tab control as parent in the table, yet its window is a child of the form.
// The result is null when the named parent has no window recorded, and that ends the creation.
HWND WindowParentOf(const Component& c, const FormControls& controls) {
  if (c.parent == nullptr || c.kind == ComponentKind::kTabSheet) return controls.form;
  return controls.Find(c.parent);
}

// A combo box's items, a table's columns.
void FillControl(const Component& c, HWND window) {
  for (const char* item : ItemsOf(c.name)) {
    SendMessageA(window, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  }
  if (!ItemsOf(c.name).empty()) {
    SendMessageA(window, CB_SETCURSEL, 0, 0);
    // The closed box as high as its place: the selection field and its frame.
    constexpr int kComboFrame = 6;
    SendMessageA(window, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), c.place.height - kComboFrame);
  }
  int index = 0;
  for (const TableColumn& column : ColumnsOf(c.name)) {
    LVCOLUMNA col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    col.cx = column.width;
    col.pszText = const_cast<char*>(column.caption);
    col.iSubItem = index;
    SendMessageA(window, LVM_INSERTCOLUMNA, static_cast<WPARAM>(index++),
                 reinterpret_cast<LPARAM>(&col));
  }
  if (c.kind == ComponentKind::kSlotTable) {
    SendMessageA(window, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT,
                 LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  }
}

// The height a control is made with: a drop-down list's includes its list.
int MadeHeight(const Component& c, const RECT& r) {
  constexpr int kDropDownListHeight = 80;
  const int height = r.bottom - r.top;
  return c.kind == ComponentKind::kComboBox ? height + kDropDownListHeight : height;
}

void AddPage(HWND pages, const char* caption) {
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  item.pszText = const_cast<char*>(caption);
  // The current count as index appends the tab: the first gets index 0, the next 1.
  SendMessageA(pages, TCM_INSERTITEMA, SendMessageA(pages, TCM_GETITEMCOUNT, 0, 0),
               reinterpret_cast<LPARAM>(&item));
  SendMessageA(pages, TCM_SETCURSEL, 0, 0);
}

}  // namespace

HWND FormControls::Find(const char* name) const {
  // Names must match exactly, letter case included; a component not created yet gives null.
  for (const Entry& e : entries) {
    if (std::strcmp(e.component->name, name) == 0) return e.window;
  }
  return nullptr;
}

const Component* FormControls::ComponentOf(HWND window) const {
  for (const Entry& e : entries) {
    if (e.window == window) return e.component;
  }
  return nullptr;
}

HWND CreateFormWindow(WNDPROC proc, void* param) {
  if (!RegisterClasses(proc)) return nullptr;
  RECT outer{0, 0, MainForm().clientWidth, MainForm().clientHeight};
  // The table gives the client size; this adds the caption and borders around it, so left and top
  // turn negative and the size has to be taken as a difference. With borders of 3, a client width
  // of 400 becomes -3 to 403, which is 406.
  AdjustWindowRectEx(&outer, kFormStyle, FALSE, 0);
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  // Centred on the whole desktop, all monitors together.
  const int left =
      GetSystemMetrics(SM_XVIRTUALSCREEN) + (GetSystemMetrics(SM_CXVIRTUALSCREEN) - width) / 2;
  // The desktop's origin is negative when a monitor lies above the primary one. With an origin of
  // -1080, a desktop height of 2160 and a window 400 high, top is -1080 + 880 = -200.
  const int top =
      GetSystemMetrics(SM_YVIRTUALSCREEN) + (GetSystemMetrics(SM_CYVIRTUALSCREEN) - height) / 2;
  // The caption comes with the first activation.
  return CreateWindowExA(0, kFormClass, "", kFormStyle, left, top, width, height, nullptr, nullptr,
                         GetModuleHandleA(nullptr), param);
}

namespace {

bool CreateControls(FormControls& controls, std::span<const Component> components, int& id) {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  for (const Component& c : components) {
    const ControlKind kind = KindOf(c);
    if (kind.windowClass == nullptr) continue;  // the file dialog has no window of its own
    const HWND parent = WindowParentOf(c, controls);
    if (parent == nullptr) return false;
    // The tab first: the display area that the page fills depends on the tab row.
    if (c.kind == ComponentKind::kTabSheet) AddPage(controls.Find(c.parent), c.caption);
    const RECT r = PlaceOf(c, controls, parent);
    // A page beyond the first shows when its tab is chosen.
    const DWORD visible =
        c.kind == ComponentKind::kTabSheet && std::strcmp(c.name, "TabSheet1") != 0 ? 0
                                                                                    : WS_VISIBLE;
    const HWND window = CreateWindowExA(
        kind.exStyle, kind.windowClass, c.caption != nullptr ? c.caption : "",
        WS_CHILD | visible | kind.style, r.left, r.top, r.right - r.left, MadeHeight(c, r), parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id++)), instance, nullptr);
    if (window == nullptr) return false;
    HFONT font = controls.formFont.Get();
    if (!SameFont(c.font, MainForm().font)) {
      if (controls.ownFont.Get() == nullptr) controls.ownFont = MakeFont(c.font);
      font = controls.ownFont.Get();
    }
    SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    FillControl(c, window);
    // A component declared later lies over the earlier ones (Memo1 over the page);
    // a further page lies with the first, under what lies over that, and shows
    // only when its tab is chosen.
    if (parent == controls.form) {
      const HWND first = controls.Find("TabSheet1");
      const HWND after = !visible && first != nullptr ? first : HWND_TOP;
      SetWindowPos(window, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    HBRUSH brush = nullptr;
    if (c.colour.kind == FormColour::Kind::kFixed) {
      controls.brushes.emplace_back(CreateSolidBrush(ToColorRef(c.colour, 0)));
      brush = controls.brushes.back().Get();
    }
    controls.entries.push_back({&c, window, brush});
  }
  return true;
}

}  // namespace

bool CreateFormControls(FormControls& controls) {
  controls.formFont = MakeFont(MainForm().font);
  int id = kFirstControlId;
  if (!CreateControls(controls, FormComponents(), id)) return false;
  if (!CreateControls(controls, ProductionComponents(), id)) return false;
  // The first page's tab is the chosen one; the second page's was added after it.
  SendMessageA(controls.Find("PageControl1"), TCM_SETCURSEL, 0, 0);
  return true;
}

// Only a component with a fixed background has a brush; for any other, null says that there are no
// colours to apply, even if its font has a colour. The text background is set to the brush's
// colour, or the letters would stand on boxes of another shade.
HBRUSH ControlColours(const FormControls& controls, HWND control, HDC dc) {
  for (const FormControls::Entry& e : controls.entries) {
    if (e.window != control || e.brush == nullptr) continue;
    SetBkColor(dc, ToColorRef(e.component->colour, GetSysColor(COLOR_WINDOW)));
    SetTextColor(dc, ToColorRef(e.component->font.colour, GetSysColor(COLOR_WINDOWTEXT)));
    return e.brush;
  }
  return nullptr;
}

// The fallback serves kDefault alone, so the caller decides what default means: window colour for
// a background, window text for letters.
COLORREF ToColorRef(const FormColour& colour, COLORREF fallback) {
  switch (colour.kind) {
    case FormColour::Kind::kButtonFace:
      return GetSysColor(COLOR_BTNFACE);
    case FormColour::Kind::kWindowText:
      return GetSysColor(COLOR_WINDOWTEXT);
    case FormColour::Kind::kFixed:
      return RGB(colour.red, colour.green, colour.blue);
    case FormColour::Kind::kDefault:
      break;
  }
  return fallback;
}

RECT PageArea(HWND pageControl) {
  RECT r{};
  GetClientRect(pageControl, &r);
  // FALSE asks for the display area inside the given rectangle, which leaves out the tab row and
  // the margins.
  SendMessageA(pageControl, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
  return r;
}
