// The live native window read back against the form's shared description: each
// control's class, style, font and colours, the page, and the tab order (places
// and captions are the window behaviour suite's).
#include "tests/app/win32/Win32FormSupport.h"
// The support header brings windows.h, on whose types commctrl.h builds.
#include <commctrl.h>

#include <string>
#include <vector>

#include "app/common/FormTable.h"
#include "jobs/CommandMailbox.h"

namespace {

// Gives the window class that ClassOf should report for a component kind. Memo and single-line
// edit share "Edit", and button and check box share "Button", so the class alone can't tell those
// pairs apart; for the edits the table test also compares ES_MULTILINE.
const char* ExpectedClass(ComponentKind kind) {
  switch (kind) {
    case ComponentKind::kPageControl:
      return "SysTabControl32";
    case ComponentKind::kTabSheet:
      return "TTabSheet";
    case ComponentKind::kButton:
      return "Button";
    case ComponentKind::kMemo:
    case ComponentKind::kEdit:
      return "Edit";
    case ComponentKind::kProgressBar:
      return "msctls_progress32";
    case ComponentKind::kComboBox:
      return "ComboBox";
    case ComponentKind::kCheckBox:
      return "Button";
    case ComponentKind::kSlotTable:
      return "SysListView32";
    case ComponentKind::kLabel:
      return "Static";
    // The dialog has no control of its own, so it falls through to the empty name; the table test
    // skips it before asking for a class.
    case ComponentKind::kOpenDialog:
      break;
  }
  return "";
}

// True only when every bit of flag is set. WS_CAPTION is two bits, one of them WS_BORDER, so a
// plain "style & flag" would take a bare border for a caption.
bool Has(LONG style, LONG flag) {
  return (style & flag) == flag;
}

// Shown once its window is (the window itself is made hidden).
bool Shown(HWND control) {
  // Reads the control's own bit. IsWindowVisible would also ask for visible parents, and so be
  // false for everything in a form that is created but not shown.
  return Has(GetWindowLongA(control, GWL_STYLE), WS_VISIBLE);
}

using Win32FormLayout = Win32FormTest;

TEST_F(Win32FormLayout, FormIsFixedWithMinimiseAndCloseOnly) {
  TForm1 form;
  ASSERT_TRUE(form.Create());
  const HWND w = form.Handle();
  EXPECT_EQ(ClassOf(w), "TForm1");
  const LONG style = GetWindowLongA(w, GWL_STYLE);
  EXPECT_TRUE(Has(style, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX));
  // WS_MAXIMIZEBOX has the same value as WS_TABSTOP. On this top-level window the bit means the
  // maximise box; on the child controls below it means a tab stop.
  EXPECT_FALSE(Has(style, WS_MAXIMIZEBOX));
  EXPECT_FALSE(Has(style, WS_THICKFRAME));  // not resizable
}

// The checks narrow as the loop goes on: the dialog leaves first, the page's geometry is checked
// apart, then styles common to all, and last the font, which the tab sheet skips. A failed ASSERT
// ends the whole walk, and the trace names the component it stopped at.
TEST_F(Win32FormLayout, EveryComponentAsTheTableDescribesIt) {
  TForm1 form;
  ASSERT_TRUE(form.Create());
  const HWND pages = form.Control("PageControl1");
  for (const Component& c : FormComponents()) {
    SCOPED_TRACE(c.name);
    const HWND w = form.Control(c.name);
    if (c.kind == ComponentKind::kOpenDialog) {
      EXPECT_EQ(w, nullptr);  // the dialog exists only while it runs
      continue;
    }
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ClassOf(w), ExpectedClass(c.kind));
    EXPECT_TRUE(Has(GetWindowLongA(w, GWL_STYLE), WS_VISIBLE));
    if (c.kind == ComponentKind::kTabSheet) {
      const RECT r = PlaceIn(w, pages);
      // The page fills the tab control's display area, whose origin the system's
      // tab control chooses.
      RECT area{};
      GetClientRect(pages, &area);
      // With FALSE the message turns a window rectangle into the display area in place, so area
      // has to hold the client rectangle first. The result is in the tab control's client
      // coordinates, the same ones PlaceIn gives for the page.
      SendMessageA(pages, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
      EXPECT_EQ(r.left, area.left);
      EXPECT_EQ(r.top, area.top);
      EXPECT_EQ(r.right, area.right);
      EXPECT_EQ(r.bottom, area.bottom);
      // Everything placed on the page fits on it.
      EXPECT_GE(r.bottom - r.top, 284 + 19);
      EXPECT_GE(r.right - r.left, 478 + 75);
    }
    const LONG style = GetWindowLongA(w, GWL_STYLE);
    const LONG exStyle = GetWindowLongA(w, GWL_EXSTYLE);
    // Compared for equality, so a tab stop the table doesn't ask for fails as surely as a missing
    // one.
    EXPECT_EQ(Has(style, WS_TABSTOP), c.tabStop);
    if (c.kind == ComponentKind::kMemo || c.kind == ComponentKind::kEdit) {
      EXPECT_EQ(Has(style, ES_READONLY), c.readOnly);
      EXPECT_EQ(Has(style, ES_MULTILINE), c.kind == ComponentKind::kMemo);
      // Flat: a plain line, no sunken edge. (An edit control takes WS_BORDER out of
      // its style and draws the line itself, so the style can't show it.)
      EXPECT_EQ(Has(exStyle, WS_EX_CLIENTEDGE), !c.flat);
    }
    if (c.verticalScrollOnly) {
      EXPECT_TRUE(Has(style, WS_VSCROLL));
      EXPECT_FALSE(Has(style, WS_HSCROLL));
    }
    if (c.kind == ComponentKind::kTabSheet) continue;  // shows no text of its own
    // A control that was never given a font answers null here; GetObjectA then returns 0 and the
    // size check below fails.
    const auto font = reinterpret_cast<HFONT>(SendMessageA(w, WM_GETFONT, 0, 0));
    LOGFONTA info{};
    ASSERT_EQ(GetObjectA(font, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_STREQ(info.lfFaceName, c.font.family);
    // The sign counts too: a negative lfHeight asks for a character height, a positive one for a
    // cell height.
    EXPECT_EQ(info.lfHeight, c.font.height);
  }
}

TEST_F(Win32FormLayout, OnePageTabbedAtTheBottomWithItsCaption) {
  TForm1 form;
  ASSERT_TRUE(form.Create());
  const HWND pages = form.Control("PageControl1");
  EXPECT_TRUE(Has(GetWindowLongA(pages, GWL_STYLE), TCS_BOTTOM));
  // The first page, and the production page beside it.
  ASSERT_EQ(SendMessageA(pages, TCM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageA(pages, TCM_GETCURSEL, 0, 0), 0);
  char caption[64] = {};
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  item.pszText = caption;
  item.cchTextMax = sizeof caption;
  ASSERT_TRUE(SendMessageA(pages, TCM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  EXPECT_STREQ(caption, " Firmware Update ");
  // The tab row lies below the page.
  RECT tab{};
  ASSERT_TRUE(SendMessageA(pages, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&tab)));
  // Both rectangles are in the tab control's client area. The row may overlap the page's bottom
  // edge by two pixels: with the page ending at 310, a tab top of 308 passes and 307 fails.
  EXPECT_GE(tab.top, PlaceIn(form.Control("TabSheet1"), pages).bottom - 2);
}

// Checks the second page while it is still hidden, then switches there and back, so that both the
// showing and the hiding are seen in each direction.
TEST_F(Win32FormLayout, TheProductionPageIsTheSecondAndTakesTheLogPanelsPlace) {
  TForm1 form;
  ASSERT_TRUE(form.Create());
  const HWND pages = form.Control("PageControl1");
  char caption[64] = {};
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  item.pszText = caption;
  item.cchTextMax = sizeof caption;
  ASSERT_TRUE(SendMessageA(pages, TCM_GETITEMA, 1, reinterpret_cast<LPARAM>(&item)));
  EXPECT_STREQ(caption, " Production ");
  EXPECT_FALSE(Shown(form.Control("TabSheet2")));
  for (const Component& c : ProductionComponents()) {
    SCOPED_TRACE(c.name);
    const HWND w = form.Control(c.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(ClassOf(w), ExpectedClass(c.kind));
    EXPECT_EQ(Has(GetWindowLongA(w, GWL_STYLE), WS_TABSTOP), c.tabStop);
    if (c.kind == ComponentKind::kEdit) {
      EXPECT_EQ(Has(GetWindowLongA(w, GWL_STYLE), ES_READONLY), c.readOnly);
    }
  }
  form.ShowPage(1);
  EXPECT_TRUE(Shown(form.Control("TabSheet2")));
  EXPECT_FALSE(Shown(form.Control("TabSheet1")));
  // The memo is a child of the form, not of the first page (the hit tests on the form find it
  // directly), so hiding the page doesn't hide it; the switch must do that itself.
  EXPECT_FALSE(Shown(form.Control("Memo1")));
  // At this same point MemoLiesOverThePage finds Memo1 while the first page is up.
  EXPECT_EQ(ChildWindowFromPointEx(form.Handle(), POINT{200, 120}, CWP_SKIPINVISIBLE),
            form.Control("TabSheet2"));
  form.ShowPage(0);
  EXPECT_TRUE(Shown(form.Control("Memo1")));
  EXPECT_FALSE(Shown(form.Control("TabSheet2")));
}

// ChildWindowFromPointEx looks at the form's immediate children only and returns the topmost at
// the point, so a wrong stacking order would show as the page or the tab control instead of the
// memo.
TEST_F(Win32FormLayout, MemoLiesOverThePage) {
  TForm1 form;
  ASSERT_TRUE(form.Create());
  for (POINT at : {POINT{10, 10}, POINT{200, 120}, POINT{440, 250}}) {
    EXPECT_EQ(ChildWindowFromPointEx(form.Handle(), at, CWP_SKIPINVISIBLE), form.Control("Memo1"))
        << at.x << "," << at.y;
  }
  // And the page over its tab control, where the memo isn't.
  const POINT onPage{500, 10};
  EXPECT_EQ(ChildWindowFromPointEx(form.Handle(), onPage, CWP_SKIPINVISIBLE),
            form.Control("TabSheet1"));
}

// Nothing is painted: the test sends the parent the colour request that a read-only edit control
// makes before it draws, then reads what the parent set on the device context and the brush it
// returned.
TEST_F(Win32FormLayout, LogPanelAndFileFieldAreCreamWithNavyText) {
  TForm1 form;
  ASSERT_TRUE(form.Create());
  const HWND page = form.Control("TabSheet1");
  struct Case {
    const char* name;
    HWND parent;  // where the control reports its colours
  } const cases[] = {{"Memo1", form.Handle()}, {"Edit1", page}};
  const HDC dc = CreateCompatibleDC(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LRESULT brush = SendMessageA(c.parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                       reinterpret_cast<LPARAM>(form.Control(c.name)));
    ASSERT_NE(brush, 0);
    LOGBRUSH info{};
    ASSERT_EQ(GetObjectA(reinterpret_cast<HBRUSH>(brush), sizeof info, &info),
              static_cast<int>(sizeof info));
    // The brush fills the field and the background colour fills behind the characters. They must
    // agree, or the text would stand in boxes of another colour.
    EXPECT_EQ(info.lbColor, RGB(0xFF, 0xFB, 0xF0));
    EXPECT_EQ(GetBkColor(dc), RGB(0xFF, 0xFB, 0xF0));
    EXPECT_EQ(GetTextColor(dc), RGB(0x00, 0x00, 0x80));
  }
  // A button keeps the system's colours.
  EXPECT_EQ(SendMessageA(page, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                         reinterpret_cast<LPARAM>(form.Control("BitBtn1"))),
            DefWindowProcA(page, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                           reinterpret_cast<LPARAM>(form.Control("BitBtn1"))));
  DeleteDC(dc);
}

// Needs a shown and activated window, as it moves the real keyboard focus. Key messages are built
// by hand and given straight to PreTranslate, so no message loop runs between the steps.
TEST_F(Win32FormLayout, TabWalksTheTableOrderAndShiftTabWalksBack) {
  auto form = StartForm();
  ASSERT_NE(form, nullptr);
  std::vector<std::string> expected;
  for (const Component* c : TabChain()) expected.emplace_back(c->name);
  // A chain A, B, C becomes A, B, C, A. The walk starts with A already noted and presses Tab three
  // times, the last press proving the wrap.
  expected.push_back(expected.front());  // and round again
  const auto nameOfFocus = [&] {
    const Component* c = nullptr;
    for (const Component& each : FormComponents()) {
      // The null check matters: the open dialog's component has no window, so with no focus at all
      // null would equal null and the dialog would be named.
      if (form->Control(each.name) == GetFocus() && GetFocus() != nullptr) c = &each;
    }
    return std::string(c != nullptr ? c->name : "(none)");
  };
  SetFocus(form->Control("PageControl1"));
  std::vector<std::string> walked{nameOfFocus()};
  for (std::size_t i = 1; i < expected.size(); ++i) {
    // GetFocus is read afresh for each press, so the message is addressed to the control the
    // previous press reached.
    const MSG tab{GetFocus(), WM_KEYDOWN, VK_TAB, 0, 0, {}};
    ASSERT_TRUE(form->PreTranslate(tab));
    walked.push_back(nameOfFocus());
  }
  EXPECT_EQ(walked, expected);
  // A disabled control is passed over.
  EnableWindow(form->Control("BitBtn3"), FALSE);
  SetFocus(form->Control("BitBtn2"));
  const MSG tab{GetFocus(), WM_KEYDOWN, VK_TAB, 0, 0, {}};
  ASSERT_TRUE(form->PreTranslate(tab));
  EXPECT_EQ(nameOfFocus(), "BitBtn4");
  EnableWindow(form->Control("BitBtn3"), TRUE);
  ASSERT_TRUE(CloseAndWait(*form));
}

TEST_F(Win32FormLayout, EnterOnAFocusedButtonPressesIt) {
  auto form = StartForm();
  ASSERT_NE(form, nullptr);
  SetFocus(form->Control("BitBtn6"));
  // Cleared first, so that the 1 read below comes from this press alone.
  AbortRequested = 0;
  const MSG enter{form->Control("BitBtn6"), WM_KEYDOWN, VK_RETURN, 0, 0, {}};
  // True means the key was used up. The count is read with no pumping in between, so the press has
  // to be carried out inside this call.
  EXPECT_TRUE(form->PreTranslate(enter));
  EXPECT_EQ(AbortRequested.load(), 1);
  // Other keys are left to the controls.
  const MSG letter{form->Control("BitBtn6"), WM_KEYDOWN, 'A', 0, 0, {}};
  EXPECT_FALSE(form->PreTranslate(letter));
  ASSERT_TRUE(CloseAndWait(*form));
}

}  // namespace
