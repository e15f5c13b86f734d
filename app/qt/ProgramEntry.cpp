#include "app/qt/ProgramEntry.h"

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

#include "app/WindowOptions.h"
#include "app/WindowSession.h"
#include "app/common/Guarded.h"
#include "app/qt/CloseSignals.h"
#include "app/qt/Unit1.h"
#include "jobs/DeviceText.h"
#include "platform/Clock.h"

namespace {

const char* const kBoxTitle = "Vela Manager";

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

void ShowExceptionBox(const std::string& message) {
  ShowStartupErrorBox(message);
}

void ShowStartupErrorBox(const std::string& message) {
  QMessageBox::critical(nullptr, QString::fromLatin1(kBoxTitle), QString::fromLocal8Bit(message));
}

namespace {

// A refusal at the start goes to standard error too, as the command line says
// it, for a terminal, a script or the session's journal; then to the box.
void TellStartRefusal(const std::string& message,
                      const std::function<void(const std::string& message)>& showError) {
  std::fprintf(stderr, "vela-manager: %s\n", message.c_str());
  std::fflush(stderr);
  showError(message);
}

}  // namespace

int RunProgram(int& argc, char** argv, const WindowOptions& options,
               const std::function<void(const std::string& message)>& showError) {
  const std::unique_ptr<GuardedApplication> application = MakeApplication(argc, argv);
  if (!options.error.empty()) {
    TellStartRefusal(ShownText(options.error), showError);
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
        WindowSession session(options);
        if (!session.Problem().empty()) {
          // The box waits for a person; a signal that ends the session must not
          // wait with it.
          const QMetaObject::Connection closeBox =
              QObject::connect(&closeSignals, &CloseSignals::Received, qApp,
                               [] { QApplication::closeAllWindows(); });
          TellStartRefusal(session.Problem(), showError);
          QObject::disconnect(closeBox);
          status = 2;
          return;
        }
        TForm1 form(session.Jobs(), nullptr, session.Production());
        Form1 = &form;
        form.SetLogEcho(stdout);
        QObject::connect(&closeSignals, &CloseSignals::Received, &form, &TForm1::AbortAndClose);
        form.show();
        form.activateWindow();
        QApplication::exec();
        const WindowSession::End end = session.Finish();
        for (const std::string& line : end.lines) {
          std::fprintf(stderr, "vela-manager: %s\n", line.c_str());
        }
        status = end.status;
        if (!form.PlaceProblem().empty()) {
          std::fprintf(stderr, "vela-manager: %s\n", ShownText(form.PlaceProblem()).c_str());
          // A write that failed: the status an incomplete recording gives.
          if (status < 2) status = 2;
        }
      },
      ShowExceptionBox);
  return status;
}
