// The Qt window with the real jobs on the simulated device: each change of the
// progress bar during "Update DSP", and a close during an update (the log and
// the flash are the window behaviour suite's).

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/qt/Unit1.h"
#include "jobs/CommandMailbox.h"
#include "sim/SimPlatform.h"
#include "tests/app/FormTestSupport.h"
#include "tests/support/VirtualClock.h"

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Answers the file dialog with the given file, as a user picking it would.
TForm1::OpenDialogRunner ChooseFile(const QString& path) {
  return [path](QFileDialog& dialog) {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    QTimer::singleShot(0, &dialog, [&dialog, path] {
      dialog.selectFile(path);
      QMetaObject::invokeMethod(&dialog, "accept");
      if (dialog.isVisible()) dialog.reject();  // never leave a test hanging
    });
    return dialog.exec() == QDialog::Accepted;
  };
}

QByteArray ImageBytes(int size) {
  QByteArray bytes(size, '\0');
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) | 1);
  return bytes;
}

QString WriteImage(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write(bytes);
  return path;
}

class ScopedPlatform {
 public:
  explicit ScopedPlatform(DevicePlatform& p) { SetActivePlatform(&p); }
  ~ScopedPlatform() { SetActivePlatform(nullptr); }
};

}  // namespace

class WindowUpdateTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void theBarFollowsTheErasePollsAndTheBlocks();
  void closingDuringAnUpdateEndsAfterItsLastLineAndSavesThePosition();

 private:
  // Real pauses of 200 us keep the worker's polls from spinning.
  VirtualClock clock_{200};
};

void WindowUpdateTest::init() {
  SetActiveClock(&clock_);
  CommandMailbox.Clear();
  AbortRequested = 0;
}

void WindowUpdateTest::cleanup() {
  SetActiveClock(nullptr);
  CommandMailbox.Clear();
  QCOMPARE(WorkerThread, nullptr);
}

void WindowUpdateTest::theBarFollowsTheErasePollsAndTheBlocks() {
  ScopedCurrentFolder folder;
  QVERIFY(folder.IsValid());
  SimPlatform sim(clock_);
  sim.AddDevice(SimDeviceSpec{});
  BootloaderFirmware::EraseBehaviour erase{};
  erase.durationMs = 2500;  // two status reads before the erase has finished
  sim.Firmware().SetEraseBehaviour(Processor::kDsp, erase);
  ScopedPlatform usePlatform(sim);

  const QByteArray bytes = ImageBytes(1025);
  const QString image = WriteImage(folder.FilePath(QStringLiteral("dsp.bin")), bytes);
  QVERIFY(!image.isEmpty());

  auto form = std::make_unique<TForm1>();
  QVERIFY(ShowAndActivate(*form));
  form->SetOpenDialogRunner(ChooseFile(image));
  form->BitBtn4->click();
  QCOMPARE(form->Edit1->text(), QDir::toNativeSeparators(image));

  std::vector<std::pair<int, int>> progress;  // (maximum, value) at each change of value
  QObject::connect(form->pg1, &QProgressBar::valueChanged, form.get(),
                   [&](int value) { progress.emplace_back(form->pg1->maximum(), value); });
  bool disabledWhileRunning = false;
  QObject::connect(form->pg1, &QProgressBar::valueChanged, form.get(), [&] {
    if (!form->BitBtn3->isEnabled()) disabledWhileRunning = true;
  });

  form->BitBtn3->click();
  QTRY_VERIFY(!form->BitBtn3->isEnabled());
  QTRY_VERIFY_WITH_TIMEOUT(form->BitBtn3->isEnabled(), 30000);
  QTRY_COMPARE(int{PeekCommand()}, int{cmdIdle});

  QVERIFY(EndsWith(form->LogText(), "Restart to normal mode...Done.\r\n"));
  QVERIFY(disabledWhileRunning);
  // Erase wait: positions 0 to 2 out of 15 (the bar already stood at 0, so the
  // first poll changes nothing); writing: 0 to 2 out of 3 blocks.
  const std::vector<std::pair<int, int>> expectedProgress = {
      {15, 1}, {15, 2}, {3, 0}, {3, 1}, {3, 2}};
  QCOMPARE(progress, expectedProgress);
  form.reset();
}

void WindowUpdateTest::closingDuringAnUpdateEndsAfterItsLastLineAndSavesThePosition() {
  ScopedCurrentFolder folder;
  QVERIFY(folder.IsValid());
  SimPlatform sim(clock_);
  sim.AddDevice(SimDeviceSpec{});
  ScopedPlatform usePlatform(sim);
  const int blocks = 400;
  const QString image =
      WriteImage(folder.FilePath(QStringLiteral("big.bin")), ImageBytes(blocks * 512));
  QVERIFY(!image.isEmpty());

  auto form = std::make_unique<TForm1>();
  QVERIFY(ShowAndActivate(*form));
  form->move(130, 110);
  QTRY_COMPARE(form->pos(), QPoint(130, 110));
  form->SetOpenDialogRunner(ChooseFile(image));
  form->BitBtn4->click();
  form->BitBtn3->click();
  // Close while the blocks are being written.
  QTRY_VERIFY_WITH_TIMEOUT(form->pg1->maximum() == blocks && form->pg1->value() > 0, 30000);
  QVERIFY(form->pg1->value() < blocks - 1);
  form->close();
  form.reset();  // the shutdown serves the update to its end

  const std::vector<std::uint32_t> written = sim.Firmware().BlockAddresses(Processor::kDsp);
  QCOMPARE(static_cast<int>(written.size()), blocks);
  QCOMPARE(sim.Firmware().RestartCount(), 1);
  QCOMPARE(sim.OpenHandleCount(), 0);
  QCOMPARE(int{PeekCommand()}, int{cmdIdle});
  QCOMPARE(ReadStartUp(folder.Path(), "Left", -1), 130);
  QCOMPARE(ReadStartUp(folder.Path(), "Top", -1), 110);
}

QTEST_MAIN(WindowUpdateTest)
#include "WindowUpdateTest.moc"
