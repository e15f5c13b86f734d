// The window behaviour suite on the native window, over its real controls and
// messages (under Wine or on Windows).
#include "tests/app/win32/Win32FormSupport.h"
// The support header brings windows.h, on whose types commctrl.h builds.
#include <commctrl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/window/WindowDriver.h"

namespace {

// Edges become origin and size: 10, 20, 110, 50 gives 10, 20, 100 wide, 30 high.
Place PlaceOfRect(const RECT& r) {
  return Place{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Controls are looked up by their table names and driven with SendMessageA, which returns only
// after the window has handled the message. What the worker thread does later needs PumpUntil.
// CreateWithProduction has to come first, since the other window methods use form_ unchecked.
class Win32WindowDriver final : public WindowDriver {
 public:
  bool CreateWithProduction(WorkerJobs jobs, ProductionSetup production) override {
    form_ = std::make_unique<TForm1>(std::move(jobs), std::move(production));
    // Set before Create, so a question goes to the stored answer instead of a box that would block
    // the test. The answer is read when the question comes, so a test may change it midway.
    form_->SetQuestionRunner([this](const std::string&) {
      ++questions_;
      return answer_;
    });
    return form_->Create();
  }

  bool Start() override {
    form_->Show();
    // Showing the window leads to its start-up, which starts the worker. False if no worker
    // appears before the pump's time limit.
    return PumpUntil([] { return WorkerThread != nullptr; });
  }

  bool ActivateAgain() override {
    SendMessageA(form_->Handle(), WM_ACTIVATE, WA_INACTIVE, 0);
    SendMessageA(form_->Handle(), WM_ACTIVATE, WA_ACTIVE, 0);
    return true;
  }

  bool Close() override {
    Press("BitBtn2");
    // A window that stays open, for instance after a question answered no, makes this false once
    // the time limit has passed.
    return PumpUntil([&] { return form_->Destroyed(); });
  }

  void Press(const char* name) override { SendMessageA(form_->Control(name), BM_CLICK, 0, 0); }

  void AnswerFileDialogWith(const std::string& path) override {
    // The path is captured by value, because the dialog is asked for later, when the caller's
    // string may be gone.
    form_->SetOpenDialogRunner([path](OPENFILENAMEA& request) {
      // One more than the length, for the closing null: a buffer of 260 takes 259 characters. A
      // longer path is answered like an empty one, as cancelled.
      if (path.empty() || path.size() + 1 > request.nMaxFile) return false;
      std::memcpy(request.lpstrFile, path.c_str(), path.size() + 1);
      return true;
    });
  }

  bool PumpUntil(const std::function<bool()>& done) override { return ::PumpUntil(*form_, done); }

  std::string TextOf(const char* name) override { return ::TextOf(form_->Control(name)); }

  void ShowPage(int index) override {
    // As a click on the tab: the tab control says its choice changed.
    const HWND pages = form_->Control("PageControl1");
    // TCM_SETCURSEL sends no notification, so the form is told by hand. The selection is set
    // first, so a handler that asks for it finds the new page.
    SendMessageA(pages, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    NMHDR notice{pages, static_cast<UINT_PTR>(GetDlgCtrlID(pages)), TCN_SELCHANGE};
    SendMessageA(form_->Handle(), WM_NOTIFY, notice.idFrom, reinterpret_cast<LPARAM>(&notice));
  }
  void SetChecked(const char* name, bool checked) override {
    // A press toggles the box, so it is pressed only when its state differs; asking twice for the
    // same state changes nothing.
    if (Checked(name) != checked) Press(name);
  }
  bool Checked(const char* name) override {
    return SendMessageA(form_->Control(name), BM_GETCHECK, 0, 0) == BST_CHECKED;
  }
  void TypeInto(const char* name, const std::string& text) override {
    const HWND edit = form_->Control(name);
    // Setting the text doesn't move the focus, so the notice of leaving the field is sent
    // separately.
    SetWindowTextA(edit, text.c_str());
    Notify(edit, EN_KILLFOCUS);  // the person leaves the field
  }
  void ChooseItem(const char* name, int index) override {
    const HWND combo = form_->Control(name);
    // CB_SETCURSEL raises no CBN_SELCHANGE either.
    SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    Notify(combo, CBN_SELCHANGE);
  }
  // Reads the table cell by cell, taking the column count from its header control. An empty table
  // gives no rows, and a cell's text is cut at 511 characters.
  std::vector<std::vector<std::string>> RowsOf(const char* name) override {
    const HWND table = form_->Control(name);
    const auto header = reinterpret_cast<HWND>(SendMessageA(table, LVM_GETHEADER, 0, 0));
    const int columns = static_cast<int>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0));
    const int count = static_cast<int>(SendMessageA(table, LVM_GETITEMCOUNT, 0, 0));
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < count; ++r) {
      std::vector<std::string> cells;
      for (int c = 0; c < columns; ++c) {
        char text[512] = {};
        LVITEMA item{};
        item.iSubItem = c;
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(table, LVM_GETITEMTEXTA, static_cast<WPARAM>(r),
                     reinterpret_cast<LPARAM>(&item));
        cells.emplace_back(text);
      }
      rows.push_back(std::move(cells));
    }
    return rows;
  }
  void AnswerQuestionsWith(bool yes) override { answer_ = yes; }
  int QuestionsAsked() override { return questions_; }
  bool Enabled(const char* name) override { return IsWindowEnabled(form_->Control(name)) != FALSE; }

  Place PlaceOf(const char* name) override {
    const Component* c = FindComponent(name);
    // Measured against the parent the form table names, or the form itself when it names none, so
    // the result compares directly with the component's place.
    const HWND parent =
        c == nullptr || c->parent == nullptr ? form_->Handle() : form_->Control(c->parent);
    return PlaceOfRect(PlaceIn(form_->Control(name), parent));
  }

  Place ClientArea() override {
    RECT client{};
    GetClientRect(form_->Handle(), &client);
    return PlaceOfRect(client);
  }

  Place OffsetFromScreenCentre() override {
    RECT outer{};
    GetWindowRect(form_->Handle(), &outer);
    // The virtual screen spans all monitors and may start below zero: an origin of -1920 and a
    // width of 3840 put the centre at 0.
    const int centreX =
        GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN) / 2;
    const int centreY =
        GetSystemMetrics(SM_YVIRTUALSCREEN) + GetSystemMetrics(SM_CYVIRTUALSCREEN) / 2;
    return Place{static_cast<int>((outer.left + outer.right) / 2) - centreX,
                 static_cast<int>((outer.top + outer.bottom) / 2) - centreY, 0, 0};
  }

  std::string Caption() override { return ::TextOf(form_->Handle()); }
  void SetCaption(const std::string& caption) override {
    SetWindowTextA(form_->Handle(), caption.c_str());
  }

  Place Position() override {
    RECT r{};
    GetWindowRect(form_->Handle(), &r);
    return Place{r.left, r.top, 0, 0};
  }

  bool MoveTo(int left, int top) override {
    // The flags make the zero size and the null window order ignored; without SWP_NOSIZE the
    // window would be resized to nothing.
    return SetWindowPos(form_->Handle(), nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER) !=
           FALSE;
  }

  int ProgressPosition() override {
    return static_cast<int>(SendMessageA(form_->Control("pg1"), PBM_GETPOS, 0, 0));
  }
  int ProgressMaximum() override {
    // FALSE asks for the upper limit; TRUE would return the lower one.
    return static_cast<int>(SendMessageA(form_->Control("pg1"), PBM_GETRANGE, FALSE, 0));
  }

  JobWindow& Window() override { return *form_; }
  std::string LogText() override { return form_->LogText(); }

 private:
  // What a control tells its parent when the person changes it.
  static void Notify(HWND control, WORD code) {
    // Sent to the control's direct parent, which for a control on a page is the page and not the
    // form, with the id in the low word and the code in the high word.
    SendMessageA(GetParent(control), WM_COMMAND,
                 MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), code),
                 reinterpret_cast<LPARAM>(control));
  }

  std::unique_ptr<TForm1> form_;
  // No by default, so a question a test didn't foresee is declined, and still counted.
  bool answer_ = false;
  int questions_ = 0;
};

// Each call makes a fresh driver, so a test can open a second window after the first to see what
// was kept.
const WindowSkinUnderTest kNativeWindow{"Win32",
                                        [] { return std::make_unique<Win32WindowDriver>(); }};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Win32, WindowBehaviourTest, ::testing::Values(kNativeWindow),
                         WindowSkinName);
INSTANTIATE_TEST_SUITE_P(Win32, ProductionPageTest, ::testing::Values(kNativeWindow),
                         WindowSkinName);
