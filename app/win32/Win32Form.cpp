#include "app/win32/Win32Form.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "app/common/WindowTexts.h"
#include "app/win32/DialogKeys.h"
#include "app/win32/ExceptionBox.h"
#include "jobs/CommandMailbox.h"

TForm1* Form1 = nullptr;

namespace {

// How often the shutdown's wait looks at the mailbox when no message wakes it.
constexpr DWORD kShutdownWakeMs = 10;
// Room for a long path: a name that doesn't fit makes the dialog fail, which
// would read as a cancel.
constexpr std::size_t kFileNameBufferSize = 32768;
const wchar_t* const kUpdateBlockReason =
    L"Vela Manager is writing firmware to the device. The update stops at its next safe point "
    L"and the device restarts; then Windows goes on.";

bool RunOpenDialog(OPENFILENAMEA& request) {
  return GetOpenFileNameA(&request) != FALSE;
}

const char* const kPages[] = {"TabSheet1", "TabSheet2"};

std::string WindowText(HWND window) {
  std::string text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The filter of the file dialog: pairs of description and pattern, each ended by
// a zero, the whole list by one more.
std::string DialogFilter() {
  std::string filter = kOpenDialogFirmwareFilterName;
  filter += '\0';
  filter += kOpenDialogFirmwareFilterPattern;
  filter += '\0';
  filter += kOpenDialogFilterName;
  filter += '\0';
  filter += kOpenDialogFilterPattern;
  filter += '\0';
  return filter;  // c_str() adds the closing zero
}

}  // namespace

TForm1::TForm1(WorkerJobs jobs, ProductionSetup production)
    : controller_(*this, *this, std::move(jobs)),
      production_(*this, *this, std::move(production)),
      runOpenDialog_(RunOpenDialog) {
  controller_.HoldJobsWhile([this] { return production_.HoldsJobs(); });
  ask_ = [this](const std::string& question) {
    return MessageBoxA(controls_.form, question.c_str(), "Vela Manager",
                       MB_YESNO | MB_ICONQUESTION) == IDYES;
  };
}

TForm1::~TForm1() {
  // A window that goes without its close request (an exception out of the message
  // loop) still lets a running job end, serving its window operations, before the
  // window goes: a worker waiting on the window would otherwise never return.
  if (controls_.form != nullptr && !destroyed_) {
    CloseDown();
    DestroyWindow(controls_.form);
  }
  if (Form1 == this) Form1 = nullptr;
}

bool TForm1::Create() {
  if (CreateFormWindow(FormProc, this) == nullptr) return false;
  if (!CreateFormControls(controls_)) return false;
  // The production page's controls follow the log panel; the keys pass over
  // those of the page that is not shown.
  for (const Component* c : TabChain()) tabChain_.push_back(Control(c->name));
  for (const Component* c : ProductionTabChain()) {
    if (c->kind != ComponentKind::kPageControl) tabChain_.push_back(Control(c->name));
  }
  uiCalls_.Bind(controls_.form);
  return true;
}

void TForm1::Show() {
  ShowWindow(controls_.form, SW_SHOWNORMAL);
  SetForegroundWindow(controls_.form);
  UpdateWindow(controls_.form);
}

bool TForm1::PreTranslate(const MSG& message) {
  return HandleNavigationKey(message, controls_.form, tabChain_);
}

void TForm1::SetOpenDialogRunner(OpenDialogRunner runner) {
  runOpenDialog_ = std::move(runner);
}

void TForm1::SetQuestionRunner(QuestionRunner runner) {
  ask_ = std::move(runner);
}

void TForm1::ShowPage(int index) {
  SendMessageA(Control("PageControl1"), TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  // The chosen page shows; the log panel lies over the first page alone.
  for (int page = 0; page < 2; ++page) {
    ShowWindow(Control(kPages[page]), page == index ? SW_SHOWNA : SW_HIDE);
  }
  ShowWindow(Control("Memo1"), index == 0 ? SW_SHOWNA : SW_HIDE);
}

// ---- Window procedure -------------------------------------------------------------

LRESULT CALLBACK TForm1::FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* form = static_cast<TForm1*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    form->controls_.form = window;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TForm1*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcA(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) SetWindowLongPtrA(window, GWLP_USERDATA, 0);
  return form->DispatchGuarded(message, wParam, lParam);
}

LRESULT TForm1::DispatchGuarded(UINT message, WPARAM wParam, LPARAM lParam) {
  // An exception must not cross the system's frames: it is shown, and the window
  // goes on serving.
  try {
    return Dispatch(message, wParam, lParam);
  } catch (...) {
    ShowExceptionBox(MessageOf(std::current_exception()));
    return 0;
  }
}

LRESULT TForm1::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  const HWND form = controls_.form;
  switch (message) {
    case UiCalls::kCallMessage:
      UiCalls::Serve(lParam);
      return 0;
    case kRefreshMessage:
      refreshPending_.store(false);
      production_.Refresh();
      return 0;
    case WM_NOTIFY: {
      const auto* notice = reinterpret_cast<const NMHDR*>(lParam);
      if (notice->hwndFrom == Control("PageControl1") && notice->code == TCN_SELCHANGE) {
        ShowPage(static_cast<int>(SendMessageA(notice->hwndFrom, TCM_GETCURSEL, 0, 0)));
        return 0;
      }
      break;
    }
    case WM_ACTIVATE:
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        if (IsChild(form, focus)) lastFocus_ = focus;
        return 0;
      }
      FormActivate();
      // The focus goes back where it was, or to the first control of the tab order.
      if ((lastFocus_ == nullptr || !IsWindow(lastFocus_)) && !tabChain_.empty()) {
        lastFocus_ = tabChain_.front();
      }
      SetFocus(lastFocus_);
      return 0;
    case WM_COMMAND:
      if (lParam != 0) Command(reinterpret_cast<HWND>(lParam), HIWORD(wParam));
      return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      if (HBRUSH brush = ControlColours(controls_, reinterpret_cast<HWND>(lParam),
                                        reinterpret_cast<HDC>(wParam))) {
        return reinterpret_cast<LRESULT>(brush);
      }
      break;
    case WM_CLOSE:
      FormClose();
      return 0;
    case WM_QUERYENDSESSION:
      return QueryEndSession() ? TRUE : FALSE;
    case WM_ENDSESSION:
      EndSession(wParam != FALSE);
      return 0;
    case WM_DESTROY:
      destroyed_ = true;
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcA(form, message, wParam, lParam);
}

void TForm1::Command(HWND control, WORD code) {
  const Component* c = controls_.ComponentOf(control);
  if (c == nullptr) return;
  const bool production = c->parent != nullptr && std::strcmp(c->parent, "TabSheet2") == 0;
  if (!production) {
    if (code == BN_CLICKED) controller_.Press(c->name);
    return;
  }
  switch (c->kind) {
    case ComponentKind::kButton:
      if (code == BN_CLICKED) production_.Press(c->name);
      break;
    case ComponentKind::kCheckBox:
      if (code == BN_CLICKED) production_.ChoicesChanged();
      break;
    case ComponentKind::kComboBox:
      if (code == CBN_SELCHANGE) production_.ChoicesChanged();
      break;
    case ComponentKind::kEdit:
      if (code == EN_KILLFOCUS) production_.ChoicesChanged();
      break;
    default:
      break;
  }
}

void ServeMessage(TForm1& form, const MSG& message) {
  if (form.PreTranslate(message)) return;
  TranslateMessage(&message);
  DispatchMessageA(&message);
}

// ---- Window operations -------------------------------------------------------

void TForm1::AppendLog(const std::string& text) {
  uiCalls_.Call([&] {
    log_ += text;
    SetWindowTextA(Control("Memo1"), log_.c_str());
    // A multi-line edit control reports no change for text set by the program.
    Memo1Change();
  });
}

void TForm1::SetProgressRange(int max) {
  uiCalls_.Call([&] {
    const HWND bar = Control("pg1");
    SendMessageA(bar, PBM_SETRANGE32, 0, max);
    SendMessageA(bar, PBM_SETSTEP, 1, 0);
    SendMessageA(bar, PBM_SETPOS, 0, 0);
  });
}

void TForm1::SetProgressPosition(int pos) {
  // The control holds a position outside its range at the nearer end.
  uiCalls_.Call([&] { SendMessageA(Control("pg1"), PBM_SETPOS, static_cast<WPARAM>(pos), 0); });
}

void TForm1::SetButtonEnabled(JobButton button, bool enabled) {
  uiCalls_.Call([&] {
    EnableWindow(JobButtonControl(button), enabled ? TRUE : FALSE);
    if (button == JobButton::BitBtn3 || button == JobButton::BitBtn5) updateRunning_ = !enabled;
    production_.FirstPageJobButton(button, enabled);
  });
}

HWND TForm1::JobButtonControl(JobButton button) const {
  switch (button) {
    case JobButton::BitBtn1:
      return Control("BitBtn1");
    case JobButton::BitBtn3:
      return Control("BitBtn3");
    case JobButton::BitBtn5:
      return Control("BitBtn5");
  }
  return Control("BitBtn1");
}

// ---- The skin's side of the controller ----------------------------------------------

void TForm1::SetCaption(const char* caption) {
  SetWindowTextA(controls_.form, caption);
}

void TForm1::MoveTo(const WindowPlace& place) {
  SetWindowPos(controls_.form, nullptr, place.left, place.top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

WindowPlace TForm1::Place() const {
  // The outer corner of the window in screen pixels; for a minimised window the
  // place it comes back to.
  RECT outer{};
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (IsIconic(controls_.form) && GetWindowPlacement(controls_.form, &placement)) {
    outer = placement.rcNormalPosition;
  } else {
    GetWindowRect(controls_.form, &outer);
  }
  return {outer.left, outer.top};
}

std::string TForm1::ShownFile() const {
  return WindowText(Control("Edit1"));
}

void TForm1::ShowFile(const std::string& path) {
  SetWindowTextA(Control("Edit1"), path.c_str());
}

std::optional<std::string> TForm1::AskForFile(const std::string& folder) {
  const std::string filter = DialogFilter();
  std::vector<char> file(kFileNameBufferSize, '\0');
  OPENFILENAMEA request{};
  request.lStructSize = sizeof request;
  request.hwndOwner = controls_.form;
  request.lpstrFilter = filter.c_str();
  request.nFilterIndex = 1;
  request.lpstrFile = file.data();
  request.nMaxFile = static_cast<DWORD>(file.size());
  request.lpstrInitialDir = folder.c_str();
  request.Flags =
      OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!runOpenDialog_(request)) return std::nullopt;
  return std::string(file.data());
}

void TForm1::RequestClose() {
  // The same close request as the close box and the system menu.
  PostMessageA(controls_.form, WM_CLOSE, 0, 0);
}

void TForm1::ScrollLogToEnd() {
  SendMessageA(Control("Memo1"), WM_VSCROLL, SB_BOTTOM, 0);
}

// ---- The skin's side of the production page -----------------------------------------

ProductionChoices TForm1::ShownChoices() const {
  ProductionChoices choices;
  choices.image = WindowText(Control("Edit2"));
  const LRESULT processor = SendMessageA(Control("ComboBox1"), CB_GETCURSEL, 0, 0);
  choices.processor = processor == CB_ERR ? 0 : static_cast<int>(processor);
  choices.newOnly = SendMessageA(Control("CheckBox1"), BM_GETCHECK, 0, 0) == BST_CHECKED;
  choices.uniqueSerials = SendMessageA(Control("CheckBox2"), BM_GETCHECK, 0, 0) == BST_CHECKED;
  choices.count = WindowText(Control("Edit3"));
  return choices;
}

void TForm1::ShowChoices(const ProductionChoices& choices) {
  // Set by the program, these raise no notice the controller would save again
  // (the count's edit reports a change, but only losing the focus counts).
  SetWindowTextA(Control("Edit2"), choices.image.c_str());
  SendMessageA(Control("ComboBox1"), CB_SETCURSEL, static_cast<WPARAM>(choices.processor), 0);
  SendMessageA(Control("CheckBox1"), BM_SETCHECK, choices.newOnly ? BST_CHECKED : BST_UNCHECKED, 0);
  SendMessageA(Control("CheckBox2"), BM_SETCHECK,
               choices.uniqueSerials ? BST_CHECKED : BST_UNCHECKED, 0);
  SetWindowTextA(Control("Edit3"), choices.count.c_str());
}

void TForm1::ShowSlots(const std::vector<SlotRow>& rows) {
  const HWND table = Control("ListView1");
  const auto count = static_cast<std::size_t>(SendMessageA(table, LVM_GETITEMCOUNT, 0, 0));
  for (std::size_t i = rows.size(); i < count; ++i) {
    SendMessageA(table, LVM_DELETEITEM, static_cast<WPARAM>(rows.size()), 0);
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SlotRow& r = rows[i];
    const std::string percent = r.percent < 0 ? std::string() : std::to_string(r.percent) + "%";
    const std::string* cells[] = {&r.slot, &r.serial, &r.step, &percent, &r.result};
    if (i >= count) {
      LVITEMA item{};
      item.mask = LVIF_TEXT;
      item.iItem = static_cast<int>(i);
      item.pszText = const_cast<char*>(r.slot.c_str());
      SendMessageA(table, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    }
    for (int column = 0; column < 5; ++column) {
      // Unchanged cells are left alone: a table redrawn at every block flickers.
      char shown[512] = {};
      LVITEMA read{};
      read.iSubItem = column;
      read.pszText = shown;
      read.cchTextMax = sizeof shown;
      SendMessageA(table, LVM_GETITEMTEXTA, i, reinterpret_cast<LPARAM>(&read));
      if (*cells[column] == shown) continue;
      LVITEMA item{};
      item.iSubItem = column;
      item.pszText = const_cast<char*>(cells[column]->c_str());
      SendMessageA(table, LVM_SETITEMTEXTA, i, reinterpret_cast<LPARAM>(&item));
    }
  }
}

void TForm1::ShowText(const char* label, const std::string& text) {
  if (const HWND shown = Control(label)) SetWindowTextA(shown, text.c_str());
}

void TForm1::SetEnabled(const char* name, bool enabled) {
  if (const HWND control = Control(name)) EnableWindow(control, enabled ? TRUE : FALSE);
}

void TForm1::RequestRefresh() {
  // One message at a time: the refresh shows everything that came meanwhile.
  if (refreshPending_.exchange(true)) return;
  if (PostMessageA(controls_.form, kRefreshMessage, 0, 0) == FALSE) refreshPending_.store(false);
}

bool TForm1::Ask(const std::string& question) {
  return ask_(question);
}

// ---- Close-down -----------------------------------------------------------------------

void TForm1::FormClose() {
  // A close request while the shutdown waits for a job changes nothing: the window
  // stays until the job's last line.
  if (controller_.Closing() && !controller_.Finished()) return;
  // Units running: the person is asked; the close goes on once the last has ended.
  if (!production_.MayClose()) return;
  CloseDown();
  DestroyWindow(controls_.form);
}

void TForm1::CloseDown() {
  // The station's units end at their next safe point; none waits for the window.
  production_.StopAndWait();
  controller_.BeginClose();
  WaitForStopAcknowledgement();
  controller_.FinishClose();
}

void TForm1::WaitForStopAcknowledgement() {
  // The worker acknowledges by clearing the mailbox, which sends no message; the
  // wait wakes now and then to look. Meanwhile every message is served: the
  // worker's window operations, so that a running job can finish, and the user's
  // input, so that Abort still stops an update.
  bool quit = false;
  WPARAM quitCode = 0;
  while (!controller_.StopAcknowledged()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kShutdownWakeMs, QS_ALLINPUT);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quit = true;
        quitCode = message.wParam;
        continue;
      }
      ServeMessage(*this, message);
    }
  }
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
}

bool TForm1::QueryEndSession() {
  // While an update runs, the system is told why the session's end has to wait:
  // the end is let through, and the update is stopped when the session really ends.
  if ((updateRunning_ || production_.Running()) && blockReason_.empty()) {
    blockReason_ = kUpdateBlockReason;
    ShutdownBlockReasonCreate(controls_.form, blockReason_.c_str());
  }
  return true;
}

void TForm1::EndSession(bool ending) {
  if (ending) {
    // The process may be ended as soon as this returns: stop an update at its next
    // safe point, let the job restart the device, and save the position first.
    AbortRequested = 1;
    CloseDown();
  }
  if (!blockReason_.empty()) {
    ShutdownBlockReasonDestroy(controls_.form);
    blockReason_.clear();
  }
}
