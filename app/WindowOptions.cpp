/*
 * Turns the window program's arguments into a WindowOptions and answers the runs that open no
 * window. ParseWindowOptions reads the arguments in one pass and leaves its verdict in the action
 * field; the first argument it cannot accept ends the pass through Refused. AnswerFor turns that
 * action into a text, a stream choice and an exit status without printing, and AnswerWithoutWindow
 * prints the result. A nullopt from either means that the window is to open.
 */
#include "app/WindowOptions.h"

#include <string_view>

#include "devices/OptionValue.h"
#include "devices/SessionTapRules.h"
#include "jobs/DeviceText.h"

#ifndef VELA_VERSION
#error "VELA_VERSION comes from the project's version in CMake"
#endif

namespace {

// RunProgram ends with the same 2 when the options or the device cannot be used.
constexpr int kExitSucceeded = 0;
constexpr int kExitUsage = 2;

// Keeps what was parsed up to the refusal, so the caller still gets the session header and the
// command words read so far. The reason carries no program name, since AnswerFor puts it in front.
WindowOptions Refused(WindowOptions options, std::string reason) {
  options.action = WindowOptions::Action::kUsageError;
  options.error = std::move(reason);
  return options;
}

}  // namespace

// One string literal joined from pieces, with the platform's wording chosen at compile time. Both
// variants end in a newline, which WindowUsage relies on when it appends a blank line and its
// closing paragraph.
const char* WindowSynopsis() {
  return "Usage: vela-manager [--simulate] [--log FILE] [--record REC] [--require-signed]\n"
         "       vela-manager --replay REC [--replay-timing]\n"
         "       vela-manager --help | --version\n"
         "\n"
         "Opens the Vela Manager window, which updates the firmware of a Vela device\n"
         "while it runs its bootloader: Detect shows the device's identity, Update DSP\n"
         "and Update UI write the image chosen with \"...\" into that processor's\n"
         "flash and restart the device: a signed firmware package (*.vfw), checked\n"
         "against the device before the first erase, or a raw image (*.bin). The\n"
#if defined(_WIN32)
         "window's position is kept in VelaManager.ini (where: see the end of this text).\n"
#else
         "window's position is kept in VelaManager.ini (see FILES in the manual page).\n"
#endif
         "\n"
         "Options:\n"
         "  --simulate        work on the built-in simulated device instead of real hardware\n"
         "  --log FILE        append a record of each job's run to FILE (as the command\n"
         "                    line's --log)\n"
         "  --record REC      also write every request to the device and its outcome to REC\n"
         "  --replay REC      answer from the recording REC instead of a device\n"
         "  --replay-timing   keep the recorded delays when replaying (default: at once)\n"
         "  --require-signed  update only from signed firmware packages (*.vfw)\n"
         "  --journal FILE    keep the journal of every update in FILE (default: the\n"
         "                    user's own, or the settings' Records/Journal)\n"
         "  --no-journal      keep no journal\n"
         "  --records CONN    send each update's record to the line's database (an ODBC\n"
         "                    connection string; its password in a password file, never\n"
         "                    here)\n"
         "  --trusted-key PUB\n"
         "                    also trust the minisign public key in PUB (repeatable)\n"
         "  --help            show this text and exit\n"
         "  --version         show the version and exit\n"
         "\n"
         "The window's place is kept in VelaManager.ini in the folder the program is\n"
         "started in, unless that is the program's installation folder or the file\n"
#if defined(_WIN32)
         "cannot be written there: then in %APPDATA%\\Vela Manager.\n";
#else
         "cannot be written there: then in $XDG_CONFIG_HOME/vela-manager\n"
         "(~/.config/vela-manager).\n";
#endif
}

// The first call builds both texts, whichever ending it asks for. They are function statics, so
// the returned reference stays valid after the call.
const std::string& WindowUsage(UpdateEnding ending) {
  static const std::string onSignals =
      std::string(WindowSynopsis()) +
      "\n"
      "SIGTERM, SIGHUP or SIGINT during an update (and a display that goes away)\n"
      "abort it at the next safe point; the device is restarted before the program\n"
      "ends. The log also goes to standard output.\n";
  static const std::string onSessionEnd =
      std::string(WindowSynopsis()) +
      "\n"
      "Closing the window during an update waits for its last line. When Windows\n"
      "ends the session during an update, the update stops at its next safe point\n"
      "and the device is restarted before the program ends.\n";
  return ending == UpdateEnding::kWindowsSession ? onSessionEnd : onSignals;
}

// A repeated path option keeps its last value, while --trusted-key collects: "--log a --log b"
// leaves logFile at "b", but two --trusted-key options leave two entries.
WindowOptions ParseWindowOptions(int argc, char** argv) {
  // Exact words only: a general flag parser would also take forms such as
  // --simulate=0, which the command line refuses.
  WindowOptions options;
  // Set before the loop, so that a refused parse carries the program and its version too.
  options.tap.header.program = "vela-manager";
  options.tap.header.programVersion = VELA_VERSION;
  bool help = false;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    // A string_view made from a null pointer is undefined behaviour, so a null entry is passed
    // over.
    if (argv[i] == nullptr) continue;
    const std::string_view a = argv[i];
    // The command holds the words after the program's name in their order. Each branch that takes
    // a value adds that value itself: "--log run.txt" gives the two entries "--log" and "run.txt".
    options.tap.header.command.emplace_back(a);
    if (a == kSimulateOption) {
      options.simulate = true;
    } else if (a == kRecordOption || a == kReplayOption) {
      if (i + 1 == argc || argv[i + 1] == nullptr) {
        return Refused(std::move(options), std::string(a) + " needs a FILE");
      }
      // Checked before the value is stored, because an empty path stands for an option that was
      // not given: the conflict tests after the loop look only at empty().
      if (auto blank = BlankValueReason(a, argv[i + 1])) return Refused(std::move(options), *blank);
      (a == kRecordOption ? options.tap.recordPath : options.tap.replayPath) = argv[++i];
      options.tap.header.command.emplace_back(argv[i]);
    } else if (a == "--log") {
      if (i + 1 == argc || argv[i + 1] == nullptr) {
        return Refused(std::move(options), "--log needs a FILE");
      }
      if (auto blank = BlankValueReason(a, argv[i + 1])) return Refused(std::move(options), *blank);
      // The increment consumes the value, so the loop does not read it again as an option.
      options.logFile = argv[++i];
      options.tap.header.command.emplace_back(argv[i]);
    } else if (a == "--trusted-key") {
      if (i + 1 == argc || argv[i + 1] == nullptr) {
        return Refused(std::move(options), "--trusted-key needs a PUB");
      }
      if (auto blank = BlankValueReason(a, argv[i + 1])) return Refused(std::move(options), *blank);
      options.trustedKeys.emplace_back(argv[++i]);
      options.tap.header.command.emplace_back(argv[i]);
    } else if (a == "--journal" || a == "--records") {
      if (i + 1 == argc || argv[i + 1] == nullptr) {
        return Refused(std::move(options),
                       std::string(a) + (a == "--journal" ? " needs a FILE" : " needs a CONN"));
      }
      if (auto blank = BlankValueReason(a, argv[i + 1])) return Refused(std::move(options), *blank);
      (a == "--journal" ? options.journal : options.records) = argv[++i];
      options.tap.header.command.emplace_back(argv[i]);
    } else if (a == "--no-journal") {
      options.noJournal = true;
    } else if (a == "--require-signed") {
      options.requireSigned = true;
    } else if (a == kReplayTimingOption) {
      options.tap.replayTiming = true;
    } else if (a == "--help" || a == "-h") {
      // Only noted here, so the remaining arguments are still checked: "--help --bogus" is a usage
      // error and not the help text.
      help = true;
    } else if (a == "--version") {
      version = true;
    } else if (a.size() > 1 && a[0] == '-') {
      // The size test keeps a[0] off an empty argument and sends a lone "-" to the branch below. A
      // form such as "--simulate=0" matches no option word and ends here.
      return Refused(std::move(options), "unknown option '" + std::string(a) + "'");
    } else {
      return Refused(std::move(options), "unexpected argument '" + std::string(a) + "'");
    }
  }
  // Help goes before version, and both go before the checks on combinations: "--help --journal J
  // --no-journal" shows the help, although the last two exclude each other.
  if (help) {
    options.action = WindowOptions::Action::kHelp;
  } else if (version) {
    options.action = WindowOptions::Action::kVersion;
  } else if (options.noJournal && !options.journal.empty()) {
    return Refused(std::move(options), "--journal excludes --no-journal");
  } else if (options.noJournal && !options.records.empty()) {
    return Refused(std::move(options),
                   "--records sends the journal's records: it cannot be used with --no-journal");
  } else if (const std::optional<std::string> conflict = SessionTapConflict(
                 {!options.tap.recordPath.empty(), !options.tap.replayPath.empty(),
                  options.tap.replayTiming, options.simulate})) {
    return Refused(std::move(options), *conflict);
  }
  // Reached with an empty error and an action of kOpenWindow, kHelp or kVersion.
  return options;
}

// The usage text comes from the caller, so each window program can pass the one with its own
// ending.
std::optional<WindowlessAnswer> AnswerFor(const WindowOptions& options, const std::string& usage) {
  switch (options.action) {
    case WindowOptions::Action::kHelp:
      return WindowlessAnswer{usage, false, kExitSucceeded};
    case WindowOptions::Action::kVersion:
      return WindowlessAnswer{std::string("vela-manager ") + VELA_VERSION + "\n", false,
                              kExitSucceeded};
    case WindowOptions::Action::kUsageError:
      // The reason may quote an argument just as it was typed, so it passes through ShownText
      // before it is printed.
      return WindowlessAnswer{"vela-manager: " + ShownText(options.error) + " (see --help)\n", true,
                              kExitUsage};
    // Listed without a default label, so a compiler that checks switches over enums can point out
    // an action added later.
    case WindowOptions::Action::kOpenWindow:
      break;
  }
  return std::nullopt;
}

// Uses the usage text for UpdateEnding::kSignals, the default of WindowUsage.
std::optional<int> AnswerWithoutWindow(const WindowOptions& options, std::FILE* out,
                                       std::FILE* err) {
  const std::optional<WindowlessAnswer> answer = AnswerFor(options, WindowUsage());
  if (!answer) return std::nullopt;
  std::fputs(answer->text.c_str(), answer->isError ? err : out);
  return answer->status;
}
