// The Qt window's commands beyond the window behaviour suite: the memo's lines,
// its scrolling, Qt's own file dialog (listing, typing, completer), and operations
// from another thread arriving in order while that dialog's loop runs.
#include <QAbstractItemView>
#include <QCompleter>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include <atomic>
#include <thread>

#include "app/qt/Unit1.h"
#include "jobs/CommandMailbox.h"
#include "tests/app/FormTestSupport.h"
#include "tests/support/VirtualClock.h"

namespace {

const std::string kSeparator = "---------------------------------------------------\r\n";

// Runs the file dialog modally as the window does, with an action that answers it
// from inside its event loop.
TForm1::OpenDialogRunner AnswerDialog(std::function<void(QFileDialog&)> answer) {
  return [answer](QFileDialog& dialog) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QTimer::singleShot(0, &dialog, [&dialog, answer] {
      answer(dialog);
      if (dialog.isVisible()) dialog.reject();  // never leave a test hanging
    });
    return dialog.exec() == QDialog::Accepted;
  };
}

QStringList ListedFiles(QFileDialog& dialog) {
  QStringList listed;
  auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
  if (view == nullptr || view->model() == nullptr) return listed;
  for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row) {
    listed << view->model()->index(row, 0, view->rootIndex()).data().toString();
  }
  listed.sort();
  return listed;
}

}  // namespace

class FormCommandsTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void appendLogKeepsExactTextsAndShowsLines();
  void everyLogChangeScrollsToTheEndAndPauses();
  void chooseFileCancelled();
  void chooseFileConfirmedListsBinFilesInAnyCase();
  void aWorkingFolderAtTheRootOpensTheDialogThere();
  void aPathTypedInFullAndReturnChooseThatFile_data();
  void aPathTypedInFullAndReturnChooseThatFile();
  void eachOpeningStartsWithAnEmptyNameAndLeavesNoCompleterList();
  void operationsFromAnotherThreadArriveInOrderWhileTheDialogIsOpen();

 private:
  // Real pauses of 200 us keep the worker's polls from spinning.
  VirtualClock clock_{200};
};

void FormCommandsTest::init() {
  clock_.WatchThisThread();  // the UI thread: the log's pauses
  SetActiveClock(&clock_);
  CommandMailbox.Clear();
  AbortRequested = 0;
  WorkingFolder.clear();
}

void FormCommandsTest::cleanup() {
  SetActiveClock(nullptr);
  CommandMailbox.Clear();
  AbortRequested = 0;
  WorkingFolder.clear();
}

void FormCommandsTest::appendLogKeepsExactTextsAndShowsLines() {
  TForm1 form;
  form.AppendLog(kSeparator);
  form.AppendLog("Detect...");
  form.AppendLog("Done.\r\n");
  form.AppendLog("Serial: 42\r\n");
  QCOMPARE(form.LogText(), kSeparator + "Detect...Done.\r\nSerial: 42\r\n");
  QCOMPARE(form.Memo1->toPlainText(),
           QString::fromStdString(std::string(51, '-') + "\nDetect...Done.\nSerial: 42\n"));
  // Three lines and the open fourth one: "\r\n" breaks a line once.
  QCOMPARE(form.Memo1->document()->blockCount(), 4);
  QCOMPARE(form.ChosenFile(), std::string());
  form.Edit1->setText(QStringLiteral("/fw/dsp image.bin"));
  QCOMPARE(form.ChosenFile(), std::string("/fw/dsp image.bin"));
}

void FormCommandsTest::everyLogChangeScrollsToTheEndAndPauses() {
  ScopedCurrentFolder folder;  // showing activates the window, which starts up there
  QVERIFY(folder.IsValid());
  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  const std::uint64_t before = clock_.WatchedSleptMs();
  for (int i = 0; i < 60; ++i) form.AppendLog("line " + std::to_string(i) + "\r\n");
  QCOMPARE(clock_.WatchedSleptMs() - before, 60u * 100u);  // one 100 ms pause per append
  QScrollBar* bar = form.Memo1->verticalScrollBar();
  QVERIFY(bar->maximum() > 0);
  QCOMPARE(bar->value(), bar->maximum());
  form.hide();
}

void FormCommandsTest::chooseFileCancelled() {
  ScopedCurrentFolder folder;
  QVERIFY(folder.IsValid());
  WorkingFolder = folder.Path().toStdString() + "/";
  TForm1 form;
  form.Edit1->setText(QStringLiteral("/fw/old.bin"));
  bool sawDialog = false;
  form.SetOpenDialogRunner(AnswerDialog([&](QFileDialog& dialog) {
    sawDialog = dialog.isVisible();
    // The previous choice is gone as soon as the dialog opens.
    QVERIFY(form.Edit1->text().isEmpty());
    dialog.reject();
  }));
  form.BitBtn4->click();
  QVERIFY(sawDialog);
  QVERIFY(form.Edit1->text().isEmpty());
  QCOMPARE(form.LogText(), kSeparator + "Open file...Cancelled.\r\n");
  QCOMPARE(form.ChosenFile(), std::string());
}

void FormCommandsTest::chooseFileConfirmedListsBinFilesInAnyCase() {
  ScopedCurrentFolder folder;
  QVERIFY(folder.IsValid());
  for (const char* name : {"lower.bin", "UPPER.BIN", "Mixed.Bin", "notes.txt", "bin"}) {
    QFile file(folder.FilePath(QString::fromLatin1(name)));
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  WorkingFolder = folder.Path().toStdString() + "/";
  TForm1 form;
  QString directory;
  QStringList filters;
  QStringList listed;
  form.SetOpenDialogRunner(AnswerDialog([&](QFileDialog& dialog) {
    directory = dialog.directory().absolutePath();
    filters = dialog.nameFilters();
    // The listing fills in from a background thread; the comparison below reports a
    // listing that never completed.
    (void)QTest::qWaitFor([&] { return ListedFiles(dialog).size() >= 3; }, 5000);
    listed = ListedFiles(dialog);
    // Typed into the name field, as a user would.
    dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
        ->setText(QStringLiteral("UPPER.BIN"));
    QMetaObject::invokeMethod(&dialog, "accept");
  }));
  form.BitBtn4->click();
  QCOMPARE(directory, QDir(folder.Path()).absolutePath());
  QCOMPARE(filters, (QStringList{QStringLiteral("Firmware (*.vfw *.bin)"),
                                 QStringLiteral("BIN Files (*.bin)")}));
  QCOMPARE(listed, (QStringList{"Mixed.Bin", "UPPER.BIN", "lower.bin"}));
  QCOMPARE(form.Edit1->text(), folder.FilePath(QStringLiteral("UPPER.BIN")));
  QCOMPARE(form.ChosenFile(), folder.FilePath(QStringLiteral("UPPER.BIN")).toStdString());
  QCOMPARE(form.LogText(), kSeparator + "Open file...Done.\r\n");
}

void FormCommandsTest::aWorkingFolderAtTheRootOpensTheDialogThere() {
  WorkingFolder = "//";  // the root and the separator appended to it
  TForm1 form;
  QString directory;
  form.SetOpenDialogRunner(AnswerDialog([&](QFileDialog& dialog) {
    directory = dialog.directory().absolutePath();
    dialog.reject();
  }));
  form.BitBtn4->click();
  QCOMPARE(directory, QStringLiteral("/"));
  QCOMPARE(form.LogText(), kSeparator + "Open file...Cancelled.\r\n");
}

void FormCommandsTest::aPathTypedInFullAndReturnChooseThatFile_data() {
  QTest::addColumn<QString>("folder");  // where the file lies, in the working folder
  QTest::newRow("the shown folder") << QString();
  QTest::newRow("a folder below it") << QStringLiteral("images/dsp");
}

void FormCommandsTest::aPathTypedInFullAndReturnChooseThatFile() {
  QFETCH(QString, folder);
  ScopedCurrentFolder work;
  QVERIFY(work.IsValid());
  QVERIFY(QDir(work.Path()).mkpath(folder.isEmpty() ? QStringLiteral(".") : folder));
  const QString image =
      QDir(QDir(work.Path()).filePath(folder)).absoluteFilePath(QStringLiteral("DSP_v1.2.BIN"));
  for (const QString& path : {image, work.FilePath(QStringLiteral("other.bin"))}) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  WorkingFolder = work.Path().toStdString() + "/";
  TForm1 form;
  form.SetOpenDialogRunner(AnswerDialog([&](QFileDialog& dialog) {
    // Typing selects each folder on the way in the list as well; the folders must
    // not win over the file that the whole path names.
    QLineEdit* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    QVERIFY(name != nullptr);
    name->setFocus();
    QTest::keyClicks(name, image);
    QTest::keyClick(name, Qt::Key_Return);
  }));
  form.BitBtn4->click();
  QCOMPARE(form.Edit1->text(), image);
  QCOMPARE(form.LogText(), kSeparator + "Open file...Done.\r\n");
}

void FormCommandsTest::eachOpeningStartsWithAnEmptyNameAndLeavesNoCompleterList() {
  ScopedCurrentFolder work;
  QVERIFY(work.IsValid());
  for (const char* name : {"dsp.bin", "dsp-old.bin"}) {
    QFile file(work.FilePath(QString::fromLatin1(name)));
    QVERIFY(file.open(QIODevice::WriteOnly));
  }
  WorkingFolder = work.Path().toStdString() + "/";
  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QStringList namesAtOpening;
  QAbstractItemView* completerList = nullptr;
  bool listShown = false;
  auto typeAndConfirm = [&](const QString& typed, bool confirm) {
    return AnswerDialog([&, typed, confirm](QFileDialog& dialog) {
      QLineEdit* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      QVERIFY(name != nullptr);
      namesAtOpening << name->text();
      name->setFocus();
      QTest::keyClicks(name, typed);
      if (name->completer() != nullptr) {
        completerList = name->completer()->popup();
        // The list fills in from a background thread; it may offer both names.
        listShown = QTest::qWaitFor([&] { return completerList->isVisible(); }, 5000);
      }
      if (confirm) {
        QTest::keyClick(name, Qt::Key_Return);
      } else {
        dialog.reject();
      }
    });
  };
  form.SetOpenDialogRunner(typeAndConfirm(QStringLiteral("dsp"), false));
  form.BitBtn4->click();
  form.SetOpenDialogRunner(typeAndConfirm(work.FilePath(QStringLiteral("dsp.bin")), true));
  form.BitBtn4->click();
  form.SetOpenDialogRunner(typeAndConfirm(QStringLiteral("dsp-old.bin"), true));
  form.BitBtn4->click();
  QCOMPARE(namesAtOpening, QStringList(3, QString()));
  QVERIFY(listShown);
  QVERIFY(completerList != nullptr);
  QVERIFY(!completerList->isVisible());
  QCOMPARE(form.Edit1->text(), work.FilePath(QStringLiteral("dsp-old.bin")));
  QCOMPARE(form.LogText(), kSeparator + "Open file...Cancelled.\r\n" + kSeparator +
                               "Open file...Done.\r\n" + kSeparator + "Open file...Done.\r\n");
  form.hide();
}

void FormCommandsTest::operationsFromAnotherThreadArriveInOrderWhileTheDialogIsOpen() {
  ScopedCurrentFolder folder;  // showing activates the window, which starts up there
  QVERIFY(folder.IsValid());
  TForm1 form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  constexpr int kCalls = 1000;
  std::atomic<bool> done{false};
  bool doneWhileOpen = false;
  std::string expectedLog = kSeparator + "Open file...";
  for (int i = 0; i < kCalls; i += 4) expectedLog += std::to_string(i) + "\r\n";
  const std::uint64_t sleptBefore = clock_.WatchedSleptMs();
  std::thread worker;
  // Only the dialog's own event loop serves the worker's calls here: the test waits
  // inside it without a loop of its own and closes the dialog once the worker is done.
  form.SetOpenDialogRunner([&](QFileDialog& dialog) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QTimer::singleShot(0, &dialog, [&] {
      form.Edit1->setText(QStringLiteral("/fw/ui.bin"));
      worker = std::thread([&] {
        for (int i = 0; i < kCalls; ++i) {
          switch (i % 4) {
            case 0:
              form.AppendLog(std::to_string(i) + "\r\n");
              break;
            case 1:
              form.SetProgressRange(kCalls);
              form.SetProgressPosition(i);
              break;
            case 2:
              form.SetButtonEnabled(JobButton::BitBtn3, (i / 4) % 2 == 0);
              break;
            case 3:
              form.SetButtonEnabled(JobButton::BitBtn5, (i / 4) % 2 == 0);
              break;
          }
        }
        done = true;
      });
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
      if (!done) return;
      doneWhileOpen = dialog.isVisible();
      dialog.reject();
    });
    poll.start(5);
    QTimer::singleShot(60000, &dialog, [&] { dialog.reject(); });  // never hang the test
    return dialog.exec() == QDialog::Accepted;
  });
  form.BitBtn4->click();
  while (!done) QCoreApplication::processEvents();  // a late worker still needs serving
  worker.join();
  QVERIFY(doneWhileOpen);
  QCOMPARE(form.LogText(), expectedLog + "Cancelled.\r\n");
  // Each append paused 100 ms on the UI thread, as the worker's appends do.
  QCOMPARE(clock_.WatchedSleptMs() - sleptBefore, std::uint64_t{kCalls / 4 + 3} * 100u);
  QCOMPARE(form.pg1->maximum(), kCalls);
  QCOMPARE(form.pg1->value(), kCalls - 3);
  QVERIFY(!form.BitBtn3->isEnabled());  // the last of the calls disabled it
  QVERIFY(!form.BitBtn5->isEnabled());
  form.hide();
}

QTEST_MAIN(FormCommandsTest)
#include "FormCommandsTest.moc"
