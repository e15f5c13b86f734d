// The window as built on Qt: border, colours, font, each component's settings and
// the tab order; sizes, places and captions are the window behaviour suite's. No
// start-up runs here (the form isn't activated).
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

#include "app/qt/Unit1.h"
#include "tests/app/FormTestSupport.h"

class FormLayoutTest : public QObject {
  Q_OBJECT

 private slots:
  void windowIsFixedWithMinimiseAndCloseOnly();
  void coloursAndFont();
  void pageControlFillsTheWindowWithOnePageTabbedAtTheBottom();
  void theProductionPageTakesTheLogPanelsPlace();
  void buttonsLieOnThePageWithoutIcons();
  void memoLiesOverThePageAndIsReadOnlyWithAVerticalBar();
  void editAndProgressBar();
  void componentsCarryTheirDesignerNames();
  void tabOrder();
  void memoAndEditAreDrawnInCream();

 private:
  // Showing the window activates it, and its start-up reads and its shutdown writes
  // the settings file in the current folder.
  ScopedCurrentFolder folder_;
};

void FormLayoutTest::windowIsFixedWithMinimiseAndCloseOnly() {
  TForm1 form;
  QCOMPARE(form.minimumSize(), QSize(591, 338));
  QCOMPARE(form.maximumSize(), QSize(591, 338));
  // With equal minimum and maximum sizes Qt clamps the request, so 800 x 600 leaves the window at
  // 591 x 338.
  form.resize(800, 600);
  QCOMPARE(form.size(), QSize(591, 338));
  const Qt::WindowFlags flags = form.windowFlags();
  QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
  QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
  QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
}

void FormLayoutTest::coloursAndFont() {
  TForm1 form;
  QCOMPARE(form.palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
  QVERIFY(form.autoFillBackground());
  const QFontInfo font(form.font());
  QCOMPARE(font.pixelSize(), 11);
  // Tahoma when the system or Wine's fonts carry it; the default sans font otherwise.
  if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) {
    QCOMPARE(font.family(), QStringLiteral("Tahoma"));
  }
  for (QWidget* w : {static_cast<QWidget*>(form.Memo1), static_cast<QWidget*>(form.Edit1)}) {
    QCOMPARE(w->palette().color(QPalette::Base), QColor(QStringLiteral("#FFFBF0")));
    QCOMPARE(w->palette().color(QPalette::Text), QColor(QStringLiteral("#000080")));
    QCOMPARE(QFontInfo(w->font()).pixelSize(), 11);
    QCOMPARE(w->font().family(), form.font().family());
  }
  // The production page's count is disabled while the page runs: it looks it then.
  form.Edit3->setText(QStringLiteral("8"));
  const QImage enabled = form.Edit3->grab().toImage();
  form.Edit3->setEnabled(false);
  QVERIFY(form.Edit3->grab().toImage() != enabled);
}

void FormLayoutTest::pageControlFillsTheWindowWithOnePageTabbedAtTheBottom() {
  TForm1 form;
  QCOMPARE(form.PageControl1->parentWidget(), &form);
  QCOMPARE(form.PageControl1->tabPosition(), QTabWidget::South);
  // The first page, and the production page beside it.
  QCOMPARE(form.PageControl1->count(), 2);
  QCOMPARE(form.PageControl1->tabText(0), QStringLiteral(" Firmware Update "));
  QCOMPARE(form.PageControl1->tabText(1), QStringLiteral(" Production "));
  QCOMPARE(form.PageControl1->widget(1), form.TabSheet2);
  QCOMPARE(form.PageControl1->currentWidget(), form.TabSheet1);
  // Everything placed on the page fits on it.
  QVERIFY(form.TabSheet1->height() >= 284 + 19);
  QVERIFY(form.TabSheet1->width() >= 478 + 75);
}

void FormLayoutTest::buttonsLieOnThePageWithoutIcons() {
  TForm1 form;
  for (QPushButton* button :
       {form.BitBtn1, form.BitBtn2, form.BitBtn3, form.BitBtn4, form.BitBtn5, form.BitBtn6}) {
    QCOMPARE(button->parentWidget(), form.TabSheet1);
    QVERIFY(button->icon().isNull());
  }
}

void FormLayoutTest::memoLiesOverThePageAndIsReadOnlyWithAVerticalBar() {
  TForm1 form;
  // The form is shown first because childAt finds visible children only.
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // The memo is a child of the form, not of the page, so it is a sibling of PageControl1 and the
  // stacking order decides which one is seen.
  QCOMPARE(form.Memo1->parentWidget(), &form);
  QVERIFY(form.Memo1->isReadOnly());
  QCOMPARE(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  QCOMPARE(form.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  QCOMPARE(form.Memo1->frameShadow(), QFrame::Plain);
  for (const QPoint at : {QPoint(10, 10), QPoint(200, 120), QPoint(440, 250)}) {
    // childAt returns the deepest widget at the point, which for a text edit is usually its
    // viewport; a descendant of the memo therefore counts as the memo.
    QWidget* hit = form.childAt(at);
    QVERIFY2(hit == form.Memo1 || form.Memo1->isAncestorOf(hit), "the memo is not on top");
  }
  form.hide();
}

void FormLayoutTest::theProductionPageTakesTheLogPanelsPlace() {
  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  form.PageControl1->setCurrentWidget(form.TabSheet2);
  QVERIFY(!form.Memo1->isVisible());
  QWidget* hit = form.childAt(form.ListView1->mapTo(&form, QPoint(200, 100)));
  QVERIFY2(hit == form.ListView1 || form.ListView1->isAncestorOf(hit), "the slots are hidden");
  form.PageControl1->setCurrentWidget(form.TabSheet1);
  QVERIFY(form.Memo1->isVisible());
  QCOMPARE(form.size(), QSize(591, 338));
  form.hide();
}

void FormLayoutTest::editAndProgressBar() {
  TForm1 form;
  QCOMPARE(form.Edit1->parentWidget(), form.TabSheet1);
  QVERIFY(form.Edit1->isReadOnly());
  QCOMPARE(form.pg1->parentWidget(), form.TabSheet1);
  QCOMPARE(form.pg1->minimum(), 0);
  QCOMPARE(form.pg1->maximum(), 100);
  // The file dialog is no part of the first paint: it is made on its first use.
  QVERIFY(form.OpenDialog1 == nullptr);
  // The first call makes the dialog and stores it in OpenDialog1; the second must return the same
  // one. Its parent is the form, which thereby owns and deletes it.
  QFileDialog* dialog = form.FileDialog();
  QCOMPARE(form.OpenDialog1, dialog);
  QCOMPARE(form.FileDialog(), dialog);
  QCOMPARE(dialog->parent(), &form);
  QVERIFY(!dialog->isVisible());
}

void FormLayoutTest::componentsCarryTheirDesignerNames() {
  TForm1 form;
  // Makes the dialog before the table below copies the pointers; OpenDialog1 would otherwise be
  // null there and the loop would call through it.
  form.FileDialog();
  QCOMPARE(form.objectName(), QStringLiteral("Form1"));
  const QList<QPair<QObject*, QString>> named = {
      {form.PageControl1, "PageControl1"}, {form.TabSheet1, "TabSheet1"},
      {form.BitBtn1, "BitBtn1"},           {form.Memo1, "Memo1"},
      {form.BitBtn2, "BitBtn2"},           {form.BitBtn3, "BitBtn3"},
      {form.BitBtn4, "BitBtn4"},           {form.Edit1, "Edit1"},
      {form.OpenDialog1, "OpenDialog1"},   {form.BitBtn5, "BitBtn5"},
      {form.BitBtn6, "BitBtn6"},           {form.pg1, "pg1"}};
  for (const auto& [object, name] : named) {
    QCOMPARE(object->objectName(), name);
    // The search by name goes through all levels below the form and must end at the same object,
    // so a second object of that name found earlier would fail.
    QCOMPARE(form.findChild<QObject*>(name), object);
  }
}

void FormLayoutTest::tabOrder() {
  TForm1 form;
  // pg1 (place 7 on the page) is no tab stop, so focus goes from BitBtn6 to Memo1.
  QCOMPARE(form.pg1->focusPolicy(), Qt::NoFocus);
  const QStringList expected = {"PageControl1", "BitBtn1", "BitBtn2", "BitBtn3", "BitBtn4",
                                "Edit1",        "BitBtn5", "BitBtn6", "Memo1"};
  // The focus chain is a ring that also holds widgets Qt makes for itself and ones that take no
  // focus. The walk goes once round from PageControl1, keeps the expected names in the order first
  // met and ignores the rest.
  QStringList chain;
  QWidget* w = form.PageControl1;
  do {
    if (expected.contains(w->objectName()) && !chain.contains(w->objectName())) {
      chain << w->objectName();
    }
    w = w->nextInFocusChain();
  } while (w != form.PageControl1);
  QCOMPARE(chain, expected);
}

void FormLayoutTest::memoAndEditAreDrawnInCream() {
  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // Drawn pixels are compared here, since a style sheet or a disabled look could override the
  // palette that coloursAndFont checks.
  const QImage picture = form.grab().toImage();
  const QColor cream(QStringLiteral("#FFFBF0"));
  QCOMPARE(picture.pixelColor(200, 120), cream);                                  // inside Memo1
  // Edit1 lies on the page, so its point is converted to the form's coordinates, which the picture
  // uses.
  QCOMPARE(picture.pixelColor(form.Edit1->mapTo(&form, QPoint(200, 9))), cream);  // Edit1
  form.hide();
}

QTEST_MAIN(FormLayoutTest)
#include "FormLayoutTest.moc"
