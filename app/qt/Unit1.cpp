#include "app/qt/Unit1.h"

#include <algorithm>
#include <cstdint>

#include <QCheckBox>
#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include "app/common/FormTable.h"
#include "app/qt/FirmwareFileDialog.h"
#include "app/qt/FormFont.h"
#include "app/qt/QtProductionSkin.h"
#include "jobs/CommandMailbox.h"
#include "platform/Clock.h"

TForm1* Form1 = nullptr;

namespace {

// How often the shutdown's wait looks at the mailbox when no event wakes it.
constexpr int kShutdownWakeMs = 10;

QString Latin(const char* text) {
  return QString::fromLatin1(text);
}

QString FromLocal(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

// The log keeps its "\r\n" line ends; the memo breaks lines at "\n" alone (a "\r"
// would open a second, empty line).
QString MemoText(const std::string& log) {
  QString text = FromLocal(log);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text;
}

QColor ToQColor(const FormColour& colour, const QPalette& palette, QPalette::ColorRole role) {
  switch (colour.kind) {
    case FormColour::Kind::kButtonFace:
      return palette.color(QPalette::Button);
    case FormColour::Kind::kWindowText:
      return palette.color(QPalette::WindowText);
    case FormColour::Kind::kFixed:
      return QColor(colour.red, colour.green, colour.blue);
    case FormColour::Kind::kDefault:
      break;
  }
  return palette.color(role);
}

// A text box's own background and text colours and font. Only for the box in
// use: a disabled one keeps the style's greyed colours, or it would look as if
// it still took input.
void SetTextColours(QWidget* widget, const Component& c) {
  QPalette palette = widget->palette();
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Base, ToQColor(c.colour, palette, QPalette::Base));
    palette.setColor(group, QPalette::Text, ToQColor(c.font.colour, palette, QPalette::Text));
  }
  widget->setPalette(palette);
  widget->setFont(FormFont());
  if (c.flat && c.kind == ComponentKind::kEdit) {
    // A flat one-line border; a style sheet then draws the whole box, colours included.
    widget->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid palette(dark); "
                                         "background: %1; color: %2; } "
                                         "QLineEdit:disabled { color: %3; }")
                              .arg(palette.color(QPalette::Base).name(),
                                   palette.color(QPalette::Text).name(),
                                   palette.color(QPalette::Disabled, QPalette::Text).name()));
  }
}

QRect Geometry(const Component& c, const QWidget* parent) {
  if (c.alignment == Alignment::kClient) return parent->rect();
  return QRect(c.place.left, c.place.top, c.place.width, c.place.height);
}

QObject* CreateComponent(const Component& c, QWidget* parent) {
  switch (c.kind) {
    case ComponentKind::kPageControl: {
      auto* pages = new QTabWidget(parent);
      pages->setGeometry(Geometry(c, parent));
      if (MainForm().tabsAtBottom) pages->setTabPosition(QTabWidget::South);
      return pages;
    }
    case ComponentKind::kTabSheet: {
      auto* page = new QWidget;
      auto* pages = static_cast<QTabWidget*>(parent);
      pages->addTab(page, Latin(c.caption));
      if (pages->count() == 1) pages->setCurrentWidget(page);  // the first page shows
      return page;
    }
    case ComponentKind::kButton: {
      auto* button = new QPushButton(Latin(c.caption), parent);
      button->setGeometry(Geometry(c, parent));
      return button;
    }
    case ComponentKind::kMemo: {
      auto* memo = new QPlainTextEdit(parent);
      memo->setGeometry(Geometry(c, parent));
      memo->setReadOnly(c.readOnly);
      if (c.verticalScrollOnly) {
        memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      }
      if (c.flat) {
        memo->setFrameStyle(QFrame::Box | QFrame::Plain);
        memo->setLineWidth(1);
      }
      SetTextColours(memo, c);
      return memo;
    }
    case ComponentKind::kEdit: {
      auto* edit = new QLineEdit(parent);
      edit->setGeometry(Geometry(c, parent));
      edit->setReadOnly(c.readOnly);
      SetTextColours(edit, c);
      return edit;
    }
    case ComponentKind::kOpenDialog:
      return nullptr;  // made on its first use (TForm1::FileDialog)
    case ComponentKind::kProgressBar: {
      auto* bar = new QProgressBar(parent);
      bar->setGeometry(Geometry(c, parent));
      bar->setRange(0, 100);
      bar->setValue(0);
      bar->setTextVisible(false);
      return bar;
    }
    case ComponentKind::kComboBox: {
      auto* combo = new QComboBox(parent);
      combo->setGeometry(Geometry(c, parent));
      for (const char* item : ItemsOf(c.name)) combo->addItem(Latin(item));
      return combo;
    }
    case ComponentKind::kCheckBox: {
      auto* box = new QCheckBox(Latin(c.caption), parent);
      box->setGeometry(Geometry(c, parent));
      return box;
    }
    case ComponentKind::kSlotTable: {
      auto* table = new QTableWidget(parent);
      table->setGeometry(Geometry(c, parent));
      const auto columns = ColumnsOf(c.name);
      table->setColumnCount(static_cast<int>(columns.size()));
      QStringList headers;
      for (const TableColumn& column : columns) headers << Latin(column.caption);
      table->setHorizontalHeaderLabels(headers);
      for (std::size_t i = 0; i < columns.size(); ++i) {
        table->setColumnWidth(static_cast<int>(i), columns[i].width);
      }
      table->horizontalHeader()->setStretchLastSection(true);
      table->verticalHeader()->setVisible(false);
      table->verticalHeader()->setDefaultSectionSize(18);
      table->horizontalHeader()->setFixedHeight(20);
      table->setEditTriggers(QAbstractItemView::NoEditTriggers);
      table->setSelectionMode(QAbstractItemView::NoSelection);
      table->setFocusPolicy(Qt::TabFocus);
      return table;
    }
    case ComponentKind::kLabel: {
      auto* label = new QLabel(c.caption == nullptr ? QString() : Latin(c.caption), parent);
      label->setGeometry(Geometry(c, parent));
      return label;
    }
  }
  return nullptr;
}

bool RunModal(QFileDialog& dialog) {
  return dialog.exec() == QDialog::Accepted;
}

void Echo(std::FILE* stream, const std::string& text) {
  if (stream == nullptr) return;
  std::string lines = text;
  std::erase(lines, '\r');
  std::fwrite(lines.data(), 1, lines.size(), stream);
  std::fflush(stream);  // an open step shows before its outcome
}

}  // namespace

// ---- The skin's side of the controller ----------------------------------------------

// The controller's calls, carried out with the form's widgets.
class QtFormSkin final : public WindowSkin {
 public:
  explicit QtFormSkin(TForm1& form) : form_(form) {}

  void SetCaption(const char* caption) override { form_.setWindowTitle(Latin(caption)); }
  void MoveTo(const WindowPlace& place) override { form_.move(place.left, place.top); }
  WindowPlace Place() const override { return {form_.x(), form_.y()}; }
  std::string ShownFile() const override { return form_.Edit1->text().toLocal8Bit().toStdString(); }
  void ShowFile(const std::string& path) override { form_.Edit1->setText(FromLocal(path)); }
  std::optional<std::string> AskForFile(const std::string& folder) override;
  void RequestClose() override { form_.RequestClose(); }
  void ScrollLogToEnd() override {
    QScrollBar* bar = form_.Memo1->verticalScrollBar();
    bar->setValue(bar->maximum());
  }

 private:
  TForm1& form_;
};

std::optional<std::string> QtFormSkin::AskForFile(const std::string& folder) {
  QFileDialog* dialog = form_.FileDialog();
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  // The toolkit's own dialog matches the pattern in any letter case; a desktop's
  // native one may not (GTK hides "*.BIN"), so outside Windows it is not used.
#ifndef Q_OS_WIN
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
#endif
  // Packages and raw images, then raw images alone.
  dialog->setNameFilters(
      {QStringLiteral("Firmware (*.vfw *.bin)"), QStringLiteral("BIN Files (*.bin)")});
  dialog->setDirectory(FromLocal(folder));
  bool confirmed = false;
  {
    // A close that ends while the dialog is open ends the dialog first.
    struct Open {
      bool& flag;
      ~Open() { flag = false; }
    } open{form_.dialogOpen_ = true};
    confirmed = form_.runOpenDialog_(*dialog);
  }
  const QStringList files = dialog->selectedFiles();
  if (!confirmed || files.isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(files.front()).toLocal8Bit().toStdString();
}

std::string TForm1::ChosenFile() const {
  return skin_->ShownFile();
}

TForm1::TForm1(WorkerJobs jobs, QWidget* parent, ProductionSetup production)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      skin_(std::make_unique<QtFormSkin>(*this)),
      controller_(*skin_, *this, std::move(jobs)),
      productionSkin_(std::make_unique<QtProductionSkin>(*this)),
      production_(*productionSkin_, *skin_, std::move(production)),
      runOpenDialog_(RunModal) {
  connect(&closeWatch_, &QTimer::timeout, this, &TForm1::CloseWhenStopped);
  setObjectName(Latin(MainForm().name));
  setFixedSize(MainForm().clientWidth, MainForm().clientHeight);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ToQColor(MainForm().colour, palette, QPalette::Window));
  setPalette(palette);
  setAutoFillBackground(true);
  setFont(FormFont());
  CreateComponents();
  CreateProductionPage();
  SetTabOrder();
  controller_.HoldJobsWhile([this] { return production_.HoldsJobs(); });
  ask_ = [this](const QString& question) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Vela Manager"), question,
                    QMessageBox::Yes | QMessageBox::No, this);
    question_ = &box;
    const bool yes = box.exec() == QMessageBox::Yes;
    question_ = nullptr;
    return yes;
  };
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->virtualGeometry().center() - rect().center());
  }
}

TForm1::~TForm1() {
  FormDestroy();
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::CreateComponents() {
  // Every component comes from the form's shared description, in its declaration
  // order; a component created later lies over the earlier ones (Memo1 over the page).
  for (const Component& c : FormComponents()) {
    QWidget* parent = c.parent == nullptr ? this : findChild<QWidget*>(Latin(c.parent));
    if (QObject* made = CreateComponent(c, parent)) made->setObjectName(Latin(c.name));
  }
  Bind(PageControl1, "PageControl1");
  Bind(TabSheet1, "TabSheet1");
  Bind(BitBtn1, "BitBtn1");
  Bind(Memo1, "Memo1");
  Bind(BitBtn2, "BitBtn2");
  Bind(BitBtn3, "BitBtn3");
  Bind(BitBtn4, "BitBtn4");
  Bind(Edit1, "Edit1");
  Bind(BitBtn5, "BitBtn5");
  Bind(BitBtn6, "BitBtn6");
  Bind(pg1, "pg1");
  Memo1->raise();

  for (const Component& c : FormComponents()) {
    if (c.kind != ComponentKind::kButton) continue;
    const char* name = c.name;
    connect(findChild<QPushButton*>(Latin(name)), &QPushButton::clicked, this,
            [this, name] { controller_.Press(name); });
  }
}

template <class Widget>
void TForm1::Bind(Widget*& member, const char* name) {
  member = findChild<Widget*>(Latin(name));
  Q_ASSERT(member != nullptr);
}

void TForm1::CreateProductionPage() {
  for (const Component& c : ProductionComponents()) {
    QWidget* parent = findChild<QWidget*>(Latin(c.parent));
    if (QObject* made = CreateComponent(c, parent)) made->setObjectName(Latin(c.name));
  }
  Bind(TabSheet2, "TabSheet2");
  Bind(Edit2, "Edit2");
  Bind(BitBtn7, "BitBtn7");
  Bind(ComboBox1, "ComboBox1");
  Bind(ListView1, "ListView1");
  Bind(CheckBox1, "CheckBox1");
  Bind(CheckBox2, "CheckBox2");
  Bind(Label2, "Label2");
  Bind(Edit3, "Edit3");
  Bind(BitBtn8, "BitBtn8");
  Bind(BitBtn9, "BitBtn9");
  Bind(BitBtn10, "BitBtn10");
  Bind(Label3, "Label3");
  Bind(Label1, "Label1");
  for (const Component& c : ProductionComponents()) {
    if (c.kind != ComponentKind::kButton) continue;
    const char* name = c.name;
    connect(findChild<QPushButton*>(Latin(name)), &QPushButton::clicked, this,
            [this, name] { production_.Press(name); });
  }
  const auto changed = [this] { production_.ChoicesChanged(); };
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, changed);
  connect(CheckBox1, &QCheckBox::toggled, this, changed);
  connect(CheckBox2, &QCheckBox::toggled, this, changed);
  connect(Edit3, &QLineEdit::editingFinished, this, changed);
  // The log panel lies over the first page alone: on the production page the
  // slots take its place.
  connect(PageControl1, &QTabWidget::currentChanged, this,
          [this](int index) { Memo1->setVisible(PageControl1->widget(index) == TabSheet1); });
}

void TForm1::SetTabOrder() {
  // Components that are no tab stop (pg1) keep their place in the table's order but
  // take no focus; the toolkit leaves such a widget out of the chain. The
  // production page's controls follow the log panel: the toolkit passes over
  // the controls of the page that is not shown.
  std::vector<QWidget*> chain;
  for (const Component* c : TabChain()) {
    if (auto* widget = findChild<QWidget*>(Latin(c->name))) chain.push_back(widget);
  }
  for (const Component* c : ProductionTabChain()) {
    if (c->kind == ComponentKind::kPageControl) continue;
    if (auto* widget = findChild<QWidget*>(Latin(c->name))) chain.push_back(widget);
  }
  for (std::size_t i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
}

bool TForm1::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate) FormActivate();
  return QWidget::event(event);
}

void TForm1::SetOpenDialogRunner(OpenDialogRunner runner) {
  runOpenDialog_ = std::move(runner);
}

void TForm1::RefreshProductionPage() {
  static_cast<QtProductionSkin&>(*productionSkin_).RefreshNow();
}

void TForm1::SetQuestionRunner(QuestionRunner runner) {
  ask_ = std::move(runner);
}

void TForm1::SetLogEcho(std::FILE* stream) {
  logEcho_ = stream;
}

// ---- Window operations -------------------------------------------------------

void TForm1::AppendLog(const std::string& text) {
  uiCalls_.Call([&] {
    log_ += text;
    Echo(logEcho_, text);
    if (displayLost_) return;
    {
      // The edit reports its change before it has laid out the new text, when its
      // scroll bar can't reach the end yet; the change is raised once it has.
      const QSignalBlocker hold(Memo1);
      Memo1->setPlainText(MemoText(log_));
    }
    Memo1Change();
  });
}

void TForm1::SetProgressRange(int max) {
  uiCalls_.Call([&] {
    if (displayLost_) return;
    pg1->setMaximum(max);
    pg1->setMinimum(0);
    pg1->setValue(0);  // the bar has no step of its own to set
  });
}

void TForm1::SetProgressPosition(int pos) {
  // A position outside the range is held at its nearer end rather than ignored.
  uiCalls_.Call([&] {
    if (!displayLost_) pg1->setValue(std::clamp(pos, pg1->minimum(), pg1->maximum()));
  });
}

void TForm1::SetButtonEnabled(JobButton button, bool enabled) {
  uiCalls_.Call([&] {
    if (!displayLost_) JobButtonWidget(button)->setEnabled(enabled);
    production_.FirstPageJobButton(button, enabled);
  });
}

QFileDialog* TForm1::FileDialog() {
  if (OpenDialog1 == nullptr) {
    OpenDialog1 = new FirmwareFileDialog(this);
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
  }
  return OpenDialog1;
}

QPushButton* TForm1::JobButtonWidget(JobButton button) const {
  switch (button) {
    case JobButton::BitBtn1:
      return BitBtn1;
    case JobButton::BitBtn3:
      return BitBtn3;
    case JobButton::BitBtn5:
      return BitBtn5;
  }
  return BitBtn1;
}

// ---- Close-down -----------------------------------------------------------------------

void TForm1::FormDestroy() {
  // A window that was never activated started no worker and read no settings; a
  // close that has ended has done the rest already.
  // The station's units end at their next safe point; none waits for the window.
  production_.StopAndWait();
  if (!controller_.HasWorker()) return;
  closeWatch_.stop();  // the wait below takes over from a close still waiting
  controller_.BeginClose();
  WaitForStopAcknowledgement();
  controller_.FinishClose();
}

void TForm1::WaitForStopAcknowledgement() {
  // The worker acknowledges by clearing the mailbox, which raises no event; the
  // timer wakes the wait now and then to look. Meanwhile the worker's window
  // operations are served so that a running job can finish; user input is held
  // back.
  QTimer wake;
  wake.start(kShutdownWakeMs);
  while (!controller_.StopAcknowledged()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents |
                                    QEventLoop::ExcludeUserInputEvents);
  }
}

void TForm1::RequestClose() {
  if (controller_.Closing()) return;
  // Units running: the person is asked; the close goes on once the last has ended.
  if (abortWhileClosing_ ? !production_.StopForClose() : !production_.MayClose()) return;
  controller_.BeginClose();
  if (controller_.HasWorker()) {
    // The message loop goes on, so the window stays as during any job; the watch
    // ends it once the worker has acknowledged the stop.
    closeWatch_.start(kShutdownWakeMs);
    return;
  }
  closed_ = true;
  QCoreApplication::quit();
}

void TForm1::AbortAndClose() {
  abortWhileClosing_ = true;
  BitBtn6Click();
  // A question open over the page waits for a person; the signal has answered it.
  if (question_ != nullptr) question_->reject();
  RequestClose();
}

void TForm1::CloseWhenStopped() {
  // An update that had not yet started when the signal came clears the flag at its
  // start; setting it again stops it at its first safe point all the same.
  if (abortWhileClosing_) AbortRequested = 1;
  if (!controller_.HasWorker() || !controller_.StopAcknowledged()) return;
  if (dialogOpen_) {
    // The dialog's own loop ends first; the next look finds it gone.
    OpenDialog1->reject();
    return;
  }
  closeWatch_.stop();
  controller_.FinishClose();
  closed_ = true;
  hide();
  QCoreApplication::quit();
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (closed_) {
    event->accept();
    return;
  }
  event->ignore();  // the window stays until the close has ended
  RequestClose();
}

void TForm1::ShutdownWithoutDisplay() {
  production_.StopAndWait();
  if (!controller_.HasWorker()) return;
  displayLost_ = true;
  controller_.BeginClose();
  while (!controller_.StopAcknowledged()) {
    AbortRequested = 1;
    uiCalls_.ServeWaiting();
    ActiveClock().SleepMs(kShutdownWakeMs);
  }
  controller_.FinishClose();
}
