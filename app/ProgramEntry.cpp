#include "app/ProgramEntry.h"
#include "app/WindowPolicy.h"
#include "app/common/SettingsLocation.h"
#include "app/common/WorkingFolder.h"
#include "platform/HostServices.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include "app/CloseSignals.h"
#include "app/Unit1.h"
#include "app/WindowOptions.h"
#include "devices/DeviceChoice.h"
#include "platform/Clock.h"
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

// While the application object is made, the toolkit's messages are held back:
// when it finds no display it says so in several lines and then aborts the
// process (a core dump, status 134). Instead the program ends with one line
// that says what to do, and status 2; otherwise the held messages go out.
struct HeldMessage {
  QtMsgType type;
  QString text;
};
std::vector<HeldMessage>* g_heldMessages = nullptr;

std::string NoDisplayLine() {
  const char* display = std::getenv("DISPLAY");
  const std::string why = display == nullptr || *display == '\0'
                              ? std::string("DISPLAY is not set")
                              : std::string("DISPLAY=") + display + " cannot be reached";
  return "vela-manager: no display could be opened (" + why +
         "): choose one with DISPLAY (for example DISPLAY=:0), or run the program under "
         "xvfb-run; vela-manager-cli needs none\n";
}

void OnStartupMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtFatalMsg) {
    std::fputs(NoDisplayLine().c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(2);
  }
  if (g_heldMessages != nullptr) g_heldMessages->push_back({type, text});
}

// Makes the application object with the startup messages held back (see above).
class StartupMessages {
 public:
  StartupMessages() : previous_(qInstallMessageHandler(OnStartupMessage)) {
    g_heldMessages = &held_;
  }
  ~StartupMessages() {
    qInstallMessageHandler(previous_);
    g_heldMessages = nullptr;
    for (const HeldMessage& m : held_) {
      QMessageLogContext context;
      if (previous_ != nullptr) {
        previous_(m.type, context, m.text);
      } else {
        std::fprintf(stderr, "%s\n", qPrintable(m.text));
      }
    }
  }
  StartupMessages(const StartupMessages&) = delete;
  StartupMessages& operator=(const StartupMessages&) = delete;

 private:
  QtMessageHandler previous_;
  std::vector<HeldMessage> held_;
};

std::unique_ptr<GuardedApplication> MakeApplication(int& argc, char** argv) {
  const StartupMessages held;
  return std::make_unique<GuardedApplication>(argc, argv);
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
  const std::unique_ptr<GuardedApplication> application = MakeApplication(argc, argv);
  if (!options.error.empty()) {
    showError(QString::fromStdString(options.error));
    return 2;
  }
  const CloseSignals closeSignals;
  // A second run in one process (the tests) finds its own handler installed:
  // passing messages on to it would recurse for ever.
  if (QtMessageHandler previous = qInstallMessageHandler(OnToolkitMessage);
      previous != OnToolkitMessage) {
    g_toolkitMessages = previous;
  }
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
        // Without --replay-timing a replay runs at once, the jobs' own waits too;
        // the window's own waits keep their time.
        ImmediateClock replayClock;
        const bool atOnce = !options.tap.replayPath.empty() && !options.tap.replayTiming;
        TForm1 form(OnJobClock(WindowJobs(options.logFile, options.tap.header.program,
                                          options.tap.header.programVersion),
                               atOnce ? &replayClock : nullptr));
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
          if (problem->recordingIncomplete) status = 2;
        }
      },
      ShowExceptionBox);
  return status;
}
