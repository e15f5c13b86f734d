// The Qt window's start-up and shutdown beyond the window behaviour suite: the
// settings file's bytes, the working folder kept, the worker's stop handshake
// (also with a job still running and after the worker ended through an
// exception), every way of closing and the closing signals.
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

#include "app/qt/CloseSignals.h"
#include "app/qt/Unit1.h"
#include "jobs/CommandMailbox.h"
#include "tests/app/FormTestSupport.h"
#include "tests/support/VirtualClock.h"

namespace {

// The waits end as soon as their condition holds; the limit only matters on a
// loaded machine (tests run side by side), where Qt's default 5 s ran out.
constexpr int kSlowMachineMs = 30000;

QString SettingsFile(const QString& folder) {
  return QDir(folder).filePath(QStringLiteral("VelaManager.ini"));
}

QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the message loop as the program does, until a close ends it; a guard ends a
// loop that a close failed to end, and the result reports it.
bool RunUntilClosed(int limitMs = 20000) {
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  guard.start(limitMs);
  return QCoreApplication::exec() == 0;
}

// A job that stands in for an update: it writes a line per "block" until Abort,
// then ends as an aborted update does. It notes whether the settings file already
// existed before it returned.
struct BlockWriter {
  QString settingsFile;
  std::atomic<bool> started{false};
  std::atomic<int> blocks{0};
  std::atomic<bool> settingsBeforeLastLine{false};

  JobOutcome operator()(JobWindow& window) {
    started = true;
    while (AbortRequested.load() == 0 && blocks < 100000) {
      window.AppendLog("block\r\n");
      window.SetProgressPosition(++blocks % 100);
    }
    settingsBeforeLastLine = QFile::exists(settingsFile);
    window.AppendLog("User abort.\r\n");
    // The device's restart on the way out takes a moment after the last line.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    settingsBeforeLastLine = settingsBeforeLastLine || QFile::exists(settingsFile);
    return JobOutcome::kAborted;
  }
};

const char* const kAbortedEnd = "block\r\nUser abort.\r\n";

// Presses a job button until its job has started: a press that comes before the
// new worker has cleared the mailbox at its start is lost.
bool StartJob(QPushButton* button, const std::atomic<bool>& started) {
  return QTest::qWaitFor(
      [&] {
        if (button->isEnabled()) button->click();
        return started.load();
      },
      10000);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

class FormLifecycleTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void theFirstCloseWritesANewFileWithLeftBeforeTop();
  void shutdownWaitsForARunningJobWhileServingItsWindowCalls();
  void shutdownEndsAfterTheWorkerEndedThroughAnException();
  void theShutdownWritesToTheFolderFoundAtStartUp();
  void aFolderBeyondTheBufferKeepsTheSettingsInTheCurrentFolder();
  void everyCloseRequestEndsTheLoopAfterSavingThePosition_data();
  void everyCloseRequestEndsTheLoopAfterSavingThePosition();
  void closingDuringAJobKeepsTheWindowUntilTheJobsLastLine();
  void closingSignalsAbortTheUpdateAndCloseDown_data();
  void closingSignalsAbortTheUpdateAndCloseDown();
  void aSignalBeforeTheUpdateClearedTheFlagStillStopsIt();
  void withoutTheDisplayTheShutdownServesTheJobToItsEndWithoutControls();

 private:
  // Real pauses of 200 us keep the worker's polls from spinning.
  VirtualClock clock_{200};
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

void FormLifecycleTest::theFirstCloseWritesANewFileWithLeftBeforeTop() {
  ScopedCurrentFolder folder;
  QVERIFY(folder.IsValid());
  auto form = std::make_unique<TForm1>();
  QVERIFY(ShowAndActivate(*form));
  form->move(140, 120);
  QTRY_COMPARE_WITH_TIMEOUT(form->pos(), QPoint(140, 120), kSlowMachineMs);
  form.reset();
  // A new file with the section and both keys, Left written before Top.
  QCOMPARE(FileBytes(SettingsFile(folder.Path())), QByteArray("[StartUp]\nLeft=140\nTop=120\n"));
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
  QVERIFY(StartJob(form->BitBtn3, started));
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
  std::atomic<bool> started{false};
  jobs.detect = [&started](JobWindow&) -> JobOutcome {
    started = true;
    throw std::runtime_error("device vanished");
  };
  auto form = std::make_unique<TForm1>(jobs);
  QVERIFY(ShowAndActivate(*form));
  QVERIFY(StartJob(form->BitBtn1, started));
  QTRY_VERIFY_WITH_TIMEOUT(WorkerThread->HasEnded(), kSlowMachineMs);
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
  QTRY_COMPARE_WITH_TIMEOUT(form->pos(), QPoint(90, 95), kSlowMachineMs);
  form.reset();
  QCOMPARE(ReadStartUp(QDir::currentPath(), "Left", -1), 90);
  QCOMPARE(ReadStartUp(QDir::currentPath(), "Top", -1), 95);
}

void FormLifecycleTest::everyCloseRequestEndsTheLoopAfterSavingThePosition_data() {
  QTest::addColumn<int>("way");
  QTest::newRow("Close") << 0;
  QTest::newRow("the close box") << 1;  // the window system's close request
  QTest::newRow("a closing signal") << 2;
}

void FormLifecycleTest::everyCloseRequestEndsTheLoopAfterSavingThePosition() {
  QFETCH(int, way);
  ScopedCurrentFolder folder;
  QVERIFY(folder.IsValid());
  auto form = std::make_unique<TForm1>();
  QVERIFY(ShowAndActivate(*form));
  form->move(150, 130);
  QTRY_COMPARE_WITH_TIMEOUT(form->pos(), QPoint(150, 130), kSlowMachineMs);
  const std::function<void()> requests[] = {
      [&] { form->BitBtn2->click(); },
      [&] { form->windowHandle()->close(); },
      [&] { form->AbortAndClose(); },
  };
  QTimer::singleShot(0, form.get(), requests[way]);
  QVERIFY(RunUntilClosed());
  // Saved before the loop ended, and the window has gone.
  QCOMPARE(ReadStartUp(folder.Path(), "Left", -1), 150);
  QCOMPARE(ReadStartUp(folder.Path(), "Top", -1), 130);
  QVERIFY(!form->isVisible());
  QCOMPARE(WorkerThread, nullptr);
  QVERIFY(QFile::remove(SettingsFile(folder.Path())));
  form.reset();  // the close-down has run already: nothing more is written
  QVERIFY(!QFile::exists(SettingsFile(folder.Path())));
}

void FormLifecycleTest::closingDuringAJobKeepsTheWindowUntilTheJobsLastLine() {
  ScopedCurrentFolder folder;
  QVERIFY(folder.IsValid());
  BlockWriter writer;
  writer.settingsFile = SettingsFile(folder.Path());
  WorkerJobs jobs;
  jobs.updateDsp = std::ref(writer);
  auto form = std::make_unique<TForm1>(jobs);
  QVERIFY(ShowAndActivate(*form));
  QVERIFY(StartJob(form->BitBtn3, writer.started));
  form->BitBtn2->click();
  // Served as during any job: the log grows, only the job's button is disabled.
  const int blocksAtClose = writer.blocks.load();
  QTRY_VERIFY_WITH_TIMEOUT(writer.blocks.load() > blocksAtClose + 20, kSlowMachineMs);
  QVERIFY(form->isVisible());
  QVERIFY(!form->BitBtn3->isEnabled());
  for (QPushButton* button :
       {form->BitBtn1, form->BitBtn2, form->BitBtn4, form->BitBtn5, form->BitBtn6}) {
    QVERIFY2(button->isEnabled(), qPrintable(button->text()));
  }
  QVERIFY(!QFile::exists(writer.settingsFile));
  // A second request, through the close box, is ignored: the window stays.
  QVERIFY(!form->windowHandle()->close());
  form->BitBtn2->click();
  QTest::qWait(50);
  QVERIFY(form->isVisible());
  QCOMPARE(int{PeekCommand()}, int{cmdStop});
  QTimer::singleShot(20, form.get(), [&] { form->BitBtn6->click(); });  // Abort still works
  QVERIFY(RunUntilClosed());
  QVERIFY(EndsWith(form->LogText(), kAbortedEnd));
  QVERIFY(!writer.settingsBeforeLastLine.load());  // the position comes after the last line
  QCOMPARE(ReadStartUp(folder.Path(), "Left", -1), 100);
  QVERIFY(!form->isVisible());
  QCOMPARE(WorkerThread, nullptr);
  form.reset();
}

void FormLifecycleTest::closingSignalsAbortTheUpdateAndCloseDown_data() {
  QTest::addColumn<int>("signal");
  QTest::newRow("SIGTERM") << SIGTERM;
  QTest::newRow("SIGHUP") << SIGHUP;
  QTest::newRow("SIGINT") << SIGINT;
}

void FormLifecycleTest::closingSignalsAbortTheUpdateAndCloseDown() {
  QFETCH(int, signal);
  ScopedCurrentFolder folder;
  QVERIFY(folder.IsValid());
  BlockWriter writer;
  writer.settingsFile = SettingsFile(folder.Path());
  WorkerJobs jobs;
  jobs.updateDsp = std::ref(writer);
  const CloseSignals closeSignals;
  auto form = std::make_unique<TForm1>(jobs);
  QObject::connect(&closeSignals, &CloseSignals::Received, form.get(), &TForm1::AbortAndClose);
  QVERIFY(ShowAndActivate(*form));
  QVERIFY(StartJob(form->BitBtn3, writer.started));
  QTRY_VERIFY_WITH_TIMEOUT(writer.blocks.load() > 5, kSlowMachineMs);
  // Delivered to the process as kill does, twice: the second changes nothing.
  QCOMPARE(kill(getpid(), signal), 0);
  QCOMPARE(kill(getpid(), signal), 0);
  QVERIFY(RunUntilClosed());
  QVERIFY(EndsWith(form->LogText(), kAbortedEnd));
  QVERIFY(!writer.settingsBeforeLastLine.load());
  QCOMPARE(ReadStartUp(folder.Path(), "Top", -1), 100);
  QVERIFY(!form->isVisible());
  form.reset();
}

void FormLifecycleTest::aSignalBeforeTheUpdateClearedTheFlagStillStopsIt() {
  ScopedCurrentFolder folder;
  QVERIFY(folder.IsValid());
  std::atomic<bool> started{false};
  std::atomic<bool> stopped{false};
  WorkerJobs jobs;
  jobs.updateDsp = [&](JobWindow& window) {
    started = true;
    // The signal lands before the update has cleared the flag at its start.
    kill(getpid(), SIGTERM);
    while (PeekCommand() != cmdStop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    AbortRequested = 0;
    for (int i = 0; i < 30000 && AbortRequested.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stopped = AbortRequested.load() == 1;
    window.AppendLog("User abort.\r\n");
    return JobOutcome::kAborted;
  };
  const CloseSignals closeSignals;
  auto form = std::make_unique<TForm1>(jobs);
  QObject::connect(&closeSignals, &CloseSignals::Received, form.get(), &TForm1::AbortAndClose);
  QVERIFY(ShowAndActivate(*form));
  QVERIFY(StartJob(form->BitBtn3, started));
  QVERIFY(RunUntilClosed());
  QVERIFY(stopped.load());
  form.reset();
}

void FormLifecycleTest::withoutTheDisplayTheShutdownServesTheJobToItsEndWithoutControls() {
  ScopedCurrentFolder folder;
  QVERIFY(folder.IsValid());
  BlockWriter writer;
  writer.settingsFile = SettingsFile(folder.Path());
  WorkerJobs jobs;
  jobs.updateDsp = std::ref(writer);
  char* echoed = nullptr;
  std::size_t echoedSize = 0;
  std::FILE* echo = open_memstream(&echoed, &echoedSize);
  QVERIFY(echo != nullptr);
  auto form = std::make_unique<TForm1>(jobs);
  form->SetLogEcho(echo);
  QVERIFY(ShowAndActivate(*form));
  form->move(160, 140);
  QTRY_COMPARE_WITH_TIMEOUT(form->pos(), QPoint(160, 140), kSlowMachineMs);
  QVERIFY(StartJob(form->BitBtn3, writer.started));
  QTRY_VERIFY_WITH_TIMEOUT(writer.blocks.load() > 5, kSlowMachineMs);
  const QString shown = form->Memo1->toPlainText();
  // As from the exit hook: the event loop never runs again.
  form->ShutdownWithoutDisplay();
  QCOMPARE(WorkerThread, nullptr);
  QVERIFY(EndsWith(form->LogText(), kAbortedEnd));
  QVERIFY(!writer.settingsBeforeLastLine.load());
  QCOMPARE(ReadStartUp(folder.Path(), "Left", -1), 160);
  QCOMPARE(ReadStartUp(folder.Path(), "Top", -1), 140);
  QVERIFY(form->Memo1->toPlainText().size() <= shown.size() + 16);  // the controls stood still
  std::fclose(echo);
  const std::string echoedText(echoed, echoedSize);
  std::free(echoed);
  std::string expected = form->LogText();
  std::erase(expected, '\r');
  QCOMPARE(echoedText, expected);  // every line, also those after the display went
  form.reset();
}

QTEST_MAIN(FormLifecycleTest)
#include "FormLifecycleTest.moc"
