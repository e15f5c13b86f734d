#include "app/ProgramEntry.h"
#include "app/WindowPolicy.h"
#include "app/common/SettingsLocation.h"
#include "app/common/WorkingFolder.h"
#include "platform/HostServices.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include "app/CloseSignals.h"
#include "app/Unit1.h"
#include "app/WindowOptions.h"
#include "devices/DeviceChoice.h"
#include "runlog/RunLog.h"

namespace {

const char* const kBoxTitle = "Vela Manager";

QString MessageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
  } catch (...) {
    return QString();
  }
}

// Shows an exception out of an event handler and goes on serving the window, rather
// than letting it cross the toolkit's event loop.
class GuardedApplication final : public QApplication {
 public:
  GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      ShowExceptionBox(MessageOf(std::current_exception()));
      return false;
    }
  }
};

void ShutdownWithoutDisplay() {
  if (Form1 != nullptr && QThread::currentThread() == Form1->thread()) {
    Form1->ShutdownWithoutDisplay();
  }
}

QtMessageHandler g_toolkitMessages = nullptr;

// The toolkit says this just before it ends the process with exit() when its X11
// connection has broken (the display went away); the close-down runs here, while
// everything the running job uses still stands.
void OnToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (g_toolkitMessages != nullptr) {
    g_toolkitMessages(type, context, text);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
  }
  if (text.startsWith(QLatin1String("The X11 connection broke"))) ShutdownWithoutDisplay();
}

// Any other exit() from inside the message loop: the close-down then runs among
// the process's last steps.
extern "C" void ShutdownAtExit() {
  ShutdownWithoutDisplay();
}

}  // namespace

int RunGuarded(const std::function<void()>& steps,
               const std::function<void(const QString& message)>& showException) {
  try {
    steps();
  } catch (...) {
    showException(MessageOf(std::current_exception()));
  }
  return 0;
}

void ShowExceptionBox(const QString& message) {
  ShowStartupErrorBox(message);
}

void ShowStartupErrorBox(const QString& message) {
  QMessageBox::critical(nullptr, QString::fromLatin1(kBoxTitle), message);
}

int RunProgram(int& argc, char** argv, const WindowOptions& options,
               const std::function<void(const QString& message)>& showError) {
  GuardedApplication application(argc, argv);
  if (!options.error.empty()) {
    showError(QString::fromStdString(options.error));
    return 2;
  }
  const CloseSignals closeSignals;
  g_toolkitMessages = qInstallMessageHandler(OnToolkitMessage);
  static const bool atExitHooked = std::atexit(ShutdownAtExit) == 0;
  static_cast<void>(atExitHooked);
  int status = 0;
  RunGuarded(
      [&] {
        // The real device, the simulated one on --simulate, or a recording
        // answering in place of either. Declared before the window, so the
        // device outlives the window's shutdown and its worker.
        ChosenDevice device(options.simulate, options.tap);
        if (!device.Ready()) {
          showError(QString::fromStdString(device.Error()));
          status = 2;
          return;
        }
        // Which packages the updates take: set before the worker starts. The
        // settings file is the one the window keeps its place in.
        const PolicyProblems problems =
            SetWindowUpdatePolicy(options, SettingsFileFor(CurrentWorkingFolder()));
        if (!problems.fromOptions.empty()) {
          showError(QString::fromStdString("--trusted-key " + problems.fromOptions.front()));
          status = 2;
          return;
        }
        for (const std::string& problem : problems.fromSettings) {
          WriteDebuggerOutput(("Trusted key left out: " + problem).c_str());
        }
        // --log FILE: each job's run is recorded as the command line records its runs.
        TForm1 form(WindowJobs(options.logFile, options.tap.header.program,
                               options.tap.header.programVersion));
        Form1 = &form;
        form.SetLogEcho(stdout);
        QObject::connect(&closeSignals, &CloseSignals::Received, &form, &TForm1::AbortAndClose);
        form.show();
        form.activateWindow();
        QApplication::exec();
        // No log line of the window may change; what to do about a device this
        // user may not open goes where a person who started it from a shell sees it.
        const std::string hint = device.AccessHint();
        if (!hint.empty()) std::fprintf(stderr, "vela-manager: %s\n", hint.c_str());
        if (const std::optional<SessionTap::Problem> problem = device.FinishSession()) {
          std::fprintf(stderr, "vela-manager: %s\n", problem->text.c_str());
          if (problem->failsSession) status = 1;
        }
      },
      ShowExceptionBox);
  return status;
}
