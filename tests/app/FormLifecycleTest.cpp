// Start-up at the first activation and shutdown at destruction: the working folder,
// the stored position, the worker's start and its stop handshake (also with a job
// still running and after the worker ended through an exception), and Close.
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "app/Unit1.h"
#include "jobs/CommandMailbox.h"
#include "tests/app/FormTestSupport.h"

namespace {

QString SettingsFile(const QString& folder) {
  return QDir(folder).filePath(QStringLiteral("VelaManager.ini"));
}

QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class FormLifecycleTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void firstStartWithoutSettingsShowsAt100And100AndExitWritesThePosition();
  void storedPositionIsRestored_data();
  void storedPositionIsRestored();
  void secondActivationChangesNothing();
  void aWindowNeverActivatedStartsAndSavesNothing();
  void shutdownWaitsForARunningJobWhileServingItsWindowCalls();
  void shutdownEndsAfterTheWorkerEndedThroughAnException();
  void theShutdownWritesToTheFolderFoundAtStartUp();
  void aFolderBeyondTheBufferKeepsTheSettingsInTheCurrentFolder();
  void closeEndsTheMessageLoopAndTheShutdownSavesThePosition();

 private:
  UiPauseClock clock_;
};

void FormLifecycleTest::init() {
  SetActiveClock(&clock_);
  CommandMailbox.Clear();
  AbortRequested = 0;
}

void FormLifecycleTest::cleanup() {
  SetActiveClock(nullptr);
  CommandMailbox.Clear();
  QCOMPARE(WorkerThread, nullptr);  // every shutdown let go of its worker
  QCOMPARE(WorkerForm, nullptr);
}

void FormLifecycleTest::firstStartWithoutSettingsShowsAt100And100AndExitWritesThePosition() {
  ScopedCurrentFolder folder;
  QVERIFY(folder.IsValid());
  auto form = std::make_unique<TForm1>();
  QVERIFY(ShowAndActivate(*form));
  QCOMPARE(form->pos(), QPoint(100, 100));
  QCOMPARE(form->windowTitle(), QStringLiteral("Vela Manager V 0.3"));
  QCOMPARE(QString::fromStdString(WorkingFolder), QDir::currentPath() + QStringLiteral("/"));
  QVERIFY(WorkerThread != nullptr);
  QCOMPARE(WorkerForm, static_cast<JobWindow*>(form.get()));
  QVERIFY(!QFile::exists(SettingsFile(folder.Path())));  // start-up only reads
  // The worker runs: it takes a job code.
  form->BitBtn1->click();
  QTRY_COMPARE(int{PeekCommand()}, int{cmdIdle});
  form->move(140, 120);
  QTRY_COMPARE(form->pos(), QPoint(140, 120));
  form.reset();
  // A new file with the section and both keys, Left written before Top.
  QCOMPARE(FileBytes(SettingsFile(folder.Path())), QByteArray("[StartUp]\nLeft=140\nTop=120\n"));
}

void FormLifecycleTest::storedPositionIsRestored_data() {
  QTest::addColumn<int>("left");
  QTest::addColumn<int>("top");
  QTest::newRow("left of the main monitor") << -1200 << 40;
  QTest::newRow("plain") << 230 << 170;
}

void FormLifecycleTest::storedPositionIsRestored() {
  QFETCH(int, left);
  QFETCH(int, top);
  ScopedCurrentFolder folder;
  QVERIFY(folder.IsValid());
  WriteStartUp(folder.Path(), left, top);
  auto form = std::make_unique<TForm1>();
  // Activated while hidden: a platform may shift a visible window that lies off its
  // screens, which is not the start-up's doing.
  form->FormActivate();
  QCOMPARE(form->pos(), QPoint(left, top));
  QVERIFY(WorkerThread != nullptr);
  form.reset();
  QCOMPARE(ReadStartUp(folder.Path(), "Left", 0), left);
  QCOMPARE(ReadStartUp(folder.Path(), "Top", 0), top);
}

void FormLifecycleTest::secondActivationChangesNothing() {
  ScopedCurrentFolder folder;
  QVERIFY(folder.IsValid());
  WriteStartUp(folder.Path(), 50, 60);
  auto form = std::make_unique<TForm1>();
  QVERIFY(ShowAndActivate(*form));
  QCOMPARE(form->pos(), QPoint(50, 60));
  Worker* const firstWorker = WorkerThread;
  const std::string firstFolder = WorkingFolder;
  form->move(300, 200);
  QTRY_COMPARE(form->pos(), QPoint(300, 200));
  form->setWindowTitle(QStringLiteral("changed meanwhile"));
  QWidget other;
  other.setGeometry(0, 0, 100, 100);
  other.show();
  other.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&other));
  QVERIFY(ShowAndActivate(*form));
  QCOMPARE(form->pos(), QPoint(300, 200));  // not moved back to the stored place
  QCOMPARE(form->windowTitle(), QStringLiteral("changed meanwhile"));
  QCOMPARE(WorkerThread, firstWorker);
  QCOMPARE(WorkingFolder, firstFolder);
  form.reset();
}

void FormLifecycleTest::aWindowNeverActivatedStartsAndSavesNothing() {
  ScopedCurrentFolder folder;
  QVERIFY(folder.IsValid());
  {
    TForm1 form;
    QCOMPARE(WorkerThread, nullptr);
  }
  QVERIFY(!QFile::exists(SettingsFile(folder.Path())));
  QCOMPARE(int{PeekCommand()}, int{cmdIdle});
}

void FormLifecycleTest::shutdownWaitsForARunningJobWhileServingItsWindowCalls() {
  ScopedCurrentFolder folder;
  QVERIFY(folder.IsValid());
  std::atomic<bool> started{false};
  std::atomic<int> linesLogged{0};
  WorkerJobs jobs;
  jobs.updateDsp = [&](JobWindow& window) {
    started = true;
    // Holds on until the shutdown has asked for the stop, then goes on writing.
    while (PeekCommand() != cmdStop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 20; ++i) {
      window.AppendLog("block " + std::to_string(i) + "\r\n");
      window.SetProgressPosition(i);
      ++linesLogged;
    }
    return JobOutcome::kSucceeded;
  };
  auto form = std::make_unique<TForm1>(jobs);
  QVERIFY(ShowAndActivate(*form));
  form->BitBtn3->click();
  QTRY_VERIFY(started.load());
  QVERIFY(!form->BitBtn3->isEnabled());
  form->close();
  form.reset();  // the shutdown serves the job's 40 window calls before it ends
  QCOMPARE(linesLogged.load(), 20);
  QCOMPARE(int{PeekCommand()}, int{cmdIdle});             // the job's end acknowledged the stop
  QCOMPARE(ReadStartUp(folder.Path(), "Left", -1), 100);  // saved after the job
}

void FormLifecycleTest::shutdownEndsAfterTheWorkerEndedThroughAnException() {
  ScopedCurrentFolder folder;
  QVERIFY(folder.IsValid());
  WorkerJobs jobs;
  jobs.detect = [](JobWindow&) -> JobOutcome { throw std::runtime_error("device vanished"); };
  auto form = std::make_unique<TForm1>(jobs);
  QVERIFY(ShowAndActivate(*form));
  form->BitBtn1->click();
  QTRY_VERIFY(WorkerThread->HasEnded());
  QVERIFY(!form->BitBtn1->isEnabled());  // stays disabled
  QCOMPARE(int{PeekCommand()}, int{cmdDetect});
  form->BitBtn3->click();  // nothing posts any more
  QCOMPARE(int{PeekCommand()}, int{cmdDetect});
  form.reset();  // must not wait for an acknowledgement that never comes
  QCOMPARE(int{PeekCommand()}, int{cmdStop});
  QCOMPARE(ReadStartUp(folder.Path(), "Top", -1), 100);
}

void FormLifecycleTest::theShutdownWritesToTheFolderFoundAtStartUp() {
  ScopedCurrentFolder folder;
  QVERIFY(folder.IsValid());
  auto form = std::make_unique<TForm1>();
  QVERIFY(ShowAndActivate(*form));
  QVERIFY(folder.Enter(QStringLiteral("elsewhere")));
  form.reset();
  QCOMPARE(ReadStartUp(folder.Path(), "Left", -1), 100);
  QVERIFY(!QFile::exists(SettingsFile(QDir::currentPath())));
}

void FormLifecycleTest::aFolderBeyondTheBufferKeepsTheSettingsInTheCurrentFolder() {
  ScopedCurrentFolder folder;
  QVERIFY(folder.IsValid());
  const QString part(60, QLatin1Char('d'));
  const QString deep = QStringList{part, part, part, part, part}.join(QLatin1Char('/'));
  QVERIFY(folder.Enter(deep));
  QVERIFY(QDir::currentPath().size() >= 260);
  WriteStartUp(QDir::currentPath(), 70, 80);
  auto form = std::make_unique<TForm1>();
  QVERIFY(ShowAndActivate(*form));
  QCOMPARE(QString::fromStdString(WorkingFolder), QStringLiteral("./"));
  QCOMPARE(form->pos(), QPoint(70, 80));
  form->move(90, 95);
  QTRY_COMPARE(form->pos(), QPoint(90, 95));
  form.reset();
  QCOMPARE(ReadStartUp(QDir::currentPath(), "Left", -1), 90);
  QCOMPARE(ReadStartUp(QDir::currentPath(), "Top", -1), 95);
}

void FormLifecycleTest::closeEndsTheMessageLoopAndTheShutdownSavesThePosition() {
  ScopedCurrentFolder folder;
  QVERIFY(folder.IsValid());
  auto form = std::make_unique<TForm1>();
  QVERIFY(ShowAndActivate(*form));
  bool loopEnded = false;
  QTimer::singleShot(0, form.get(), [&] { form->BitBtn2->click(); });
  // A guard in case Close fails to end the loop; the check below reports it.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  guard.start(20000);
  loopEnded = QCoreApplication::exec() == 0;
  guard.stop();
  QVERIFY(loopEnded);
  QVERIFY(!QFile::exists(SettingsFile(folder.Path())));  // written by the shutdown only
  form.reset();
  QCOMPARE(ReadStartUp(folder.Path(), "Left", -1), 100);
  QCOMPARE(ReadStartUp(folder.Path(), "Top", -1), 100);
}

QTEST_MAIN(FormLifecycleTest)
#include "FormLifecycleTest.moc"
