// The window behaviour suite on the Qt window, over its widgets on Qt's
// offscreen platform.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <string>

#include "app/common/WindowController.h"
#include "app/qt/Unit1.h"
#include "tests/app/window/WindowDriver.h"

namespace {

// The waits end as soon as their condition holds; the limit only matters on a
// loaded machine (tests run side by side).
constexpr int kSlowMachineMs = 30000;

// toPlainText() separates lines with a bare '\n', while the window's log uses "\r\n". Each '\n'
// gains a '\r' in front, so "a\nb" becomes "a\r\nb" and the memo can be compared with LogText().
std::string WithWindowsLineEnds(const QString& shown) {
  std::string text;
  for (const char c : shown.toStdString()) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

Place PlaceOfRect(const QRect& r) {
  return Place{r.x(), r.y(), r.width(), r.height()};
}

// Plays the user on one TForm1: it finds child widgets by object name, operates them and reads
// them back. CreateWithProduction comes first, because the other window calls use form_ unchecked;
// Close destroys the form, so a new one must be created before further use.
class QtWindowDriver final : public WindowDriver {
 public:
  bool CreateWithProduction(WorkerJobs jobs, ProductionSetup production) override {
    form_ = std::make_unique<TForm1>(std::move(jobs), nullptr, std::move(production));
    // Reads answer_ at the moment of asking, so AnswerQuestionsWith also takes effect after
    // creation; until it is called the answer is no.
    form_->SetQuestionRunner([this](const QString&) {
      ++questions_;
      return answer_;
    });
    return true;
  }

  bool Start() override {
    form_->show();
    form_->activateWindow();
    // Activation arrives through the event loop, so this runs the loop until the form is active,
    // or returns false at Qt's own default time limit.
    return QTest::qWaitForWindowActive(form_.get());
  }

  // Activated while hidden: the offscreen platform moves a shown window back
  // onto its screen.
  bool StartWherever() override {
    form_->FormActivate();
    return WorkerThread != nullptr;
  }

  bool ActivateAgain() override {
    // An active form gets no new activation, so a second window takes it away first. It must live
    // until Start() has handed the activation back.
    QWidget other;
    other.setGeometry(0, 0, 100, 100);
    other.show();
    other.activateWindow();
    if (!QTest::qWaitForWindowActive(&other)) return false;
    return Start();
  }

  bool Close() override {
    // exec() blocks, so the click is queued to run inside the loop; a quit requested before exec()
    // would have no effect.
    QTimer::singleShot(0, form_.get(), [this] { form_->BitBtn2->click(); });
    // The loop ends when the close has; a guard ends a loop that it failed to end.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(kSlowMachineMs);
    // A normal end returns 0 and the guard's returns 1. The visibility check also fails a loop
    // that ended with the form still open.
    const bool ended = QCoreApplication::exec() == 0 && !form_->isVisible();
    form_.reset();
    return ended;
  }

  void Press(const char* name) override { Widget<QPushButton>(name)->click(); }

  void AnswerFileDialogWith(const std::string& path) override {
    // The runner outlives this call and serves later dialogs too, hence the path captured by
    // value.
    form_->SetOpenDialogRunner([path](QFileDialog& dialog) {
      // Only Qt's own dialog has the child line edit looked up below.
      dialog.setOption(QFileDialog::DontUseNativeDialog);
      QTimer::singleShot(0, &dialog, [&dialog, path] {
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // An empty path stands for the user cancelling.
        if (path.empty() || name == nullptr) {
          dialog.reject();
          return;
        }
        name->setText(QString::fromStdString(path));
        // QFileDialog::accept() is protected, so it is invoked by name as a slot.
        QMetaObject::invokeMethod(&dialog, "accept");
        if (dialog.isVisible()) dialog.reject();  // never leave a test hanging
      });
      return dialog.exec() == QDialog::Accepted;
    });
  }

  bool PumpUntil(const std::function<bool()>& done) override {
    // qWaitFor handles events between checks, so the window keeps serving the worker while the
    // test waits; false means the limit passed.
    return QTest::qWaitFor(done, kSlowMachineMs);
  }

  // findChild matches type and name together, so a name of another kind falls through to the next
  // line.
  std::string TextOf(const char* name) override {
    if (auto* button = form_->findChild<QPushButton*>(name)) return button->text().toStdString();
    if (auto* edit = form_->findChild<QLineEdit*>(name)) return edit->text().toStdString();
    if (auto* memo = form_->findChild<QPlainTextEdit*>(name)) {
      return WithWindowsLineEnds(memo->toPlainText());
    }
    if (auto* label = form_->findChild<QLabel*>(name)) return label->text().toStdString();
    if (auto* combo = form_->findChild<QComboBox*>(name)) return combo->currentText().toStdString();
    if (auto* box = form_->findChild<QCheckBox*>(name)) return box->text().toStdString();
    ADD_FAILURE() << "no text control " << name;
    return {};
  }

  void ShowPage(int index) override { form_->PageControl1->setCurrentIndex(index); }
  void SetChecked(const char* name, bool checked) override {
    QCheckBox* box = Widget<QCheckBox>(name);
    // click() toggles and emits clicked as a user's press does, so it is skipped when the state
    // already fits.
    if (box->isChecked() != checked) box->click();
  }
  bool Checked(const char* name) override { return Widget<QCheckBox>(name)->isChecked(); }
  void TypeInto(const char* name, const std::string& text) override {
    QLineEdit* edit = Widget<QLineEdit>(name);
    edit->setText(QString::fromStdString(text));
    // setText() doesn't emit editingFinished, which Qt ties to Return or losing focus.
    emit edit->editingFinished();
  }
  void ChooseItem(const char* name, int index) override {
    Widget<QComboBox>(name)->setCurrentIndex(index);
  }
  std::vector<std::vector<std::string>> RowsOf(const char* name) override {
    QTableWidget* table = Widget<QTableWidget>(name);
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < table->rowCount(); ++r) {
      std::vector<std::string> cells;
      for (int c = 0; c < table->columnCount(); ++c) {
        const QTableWidgetItem* item = table->item(r, c);
        // A cell never filled has no item; it reads as "" so that each row keeps columnCount()
        // entries.
        cells.push_back(item == nullptr ? std::string() : item->text().toStdString());
      }
      rows.push_back(std::move(cells));
    }
    return rows;
  }
  void AnswerQuestionsWith(bool yes) override { answer_ = yes; }
  int QuestionsAsked() override { return questions_; }

  bool Enabled(const char* name) override { return Widget<QWidget>(name)->isEnabled(); }
  Place PlaceOf(const char* name) override {
    // geometry() is relative to the parent widget, so a control on a tab page is measured from
    // that page.
    return PlaceOfRect(Widget<QWidget>(name)->geometry());
  }
  Place ClientArea() override { return PlaceOfRect(form_->rect()); }

  Place OffsetFromScreenCentre() override {
    const QPoint screenCentre = QGuiApplication::primaryScreen()->virtualGeometry().center();
    // QRect::center() rounds to whole pixels: from 0, a width of 800 gives 399 and 801 gives 400,
    // so a centred window can be one off.
    const QPoint offset = form_->frameGeometry().center() - screenCentre;
    return Place{offset.x(), offset.y(), 0, 0};
  }

  std::string Caption() override { return form_->windowTitle().toStdString(); }
  void SetCaption(const std::string& caption) override {
    form_->setWindowTitle(QString::fromStdString(caption));
  }
  Place Position() override { return Place{form_->pos().x(), form_->pos().y(), 0, 0}; }
  bool MoveTo(int left, int top) override {
    form_->move(left, top);
    return QTest::qWaitFor([&] { return form_->pos() == QPoint(left, top); }, kSlowMachineMs);
  }
  int ProgressPosition() override { return form_->pg1->value(); }
  int ProgressMaximum() override { return form_->pg1->maximum(); }

  JobWindow& Window() override { return *form_; }
  std::string LogText() override { return form_->LogText(); }

 private:
  template <class W>
  W* Widget(const char* name) {
    // Callers dereference the result at once, so the name must belong to a child of type W.
    W* widget = form_->findChild<W*>(QString::fromLatin1(name));
    if (widget == nullptr) ADD_FAILURE() << "no control " << name;
    return widget;
  }

  std::unique_ptr<TForm1> form_;
  bool answer_ = false;
  int questions_ = 0;
};

// Each call builds a fresh driver, so no form, answer or question count carries over between
// tests.
const WindowSkinUnderTest kQtWindow{"Qt", [] { return std::make_unique<QtWindowDriver>(); }};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Qt, WindowBehaviourTest, ::testing::Values(kQtWindow), WindowSkinName);
INSTANTIATE_TEST_SUITE_P(Qt, ProductionPageTest, ::testing::Values(kQtWindow), WindowSkinName);

int main(int argc, char** argv) {
  // Widgets need a QApplication, and creating it first lets Qt remove its own arguments before
  // GoogleTest reads the rest.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
