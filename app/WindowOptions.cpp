#include "app/WindowOptions.h"

#include "devices/DeviceChoice.h"

#ifndef VELA_VERSION
#error "VELA_VERSION comes from the project's version in CMake"
#endif

namespace {

constexpr int kExitSucceeded = 0;
constexpr int kExitUsage = 2;

}  // namespace

const char* WindowUsage() {
  return "Usage: vela-manager [--simulate]\n"
         "       vela-manager --help | --version\n"
         "\n"
         "Opens the Vela Manager window.\n"
         "\n"
         "  --simulate   work on the built-in simulated device instead of real hardware\n"
         "  --help       show this text and exit\n"
         "  --version    show the version and exit\n"
         "\n"
         "SIGTERM, SIGHUP or SIGINT during an update (and a display that goes away)\n"
         "abort it at the next safe point; the device is restarted before the program\n"
         "ends. The log also goes to standard output.\n";
}

WindowOptions ParseWindowOptions(int argc, const char* const* argv) {
  // Three exact words; a flag parser would also take forms like --simulate=0,
  // which the other front end refuses.
  WindowOptions options;
  bool help = false;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i] != nullptr ? argv[i] : "";
    if (arg == kSimulateOption) {
      options.simulate = true;
    } else if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else {
      options.action = WindowOptions::Action::kUsageError;
      options.error =
          (arg.size() > 1 && arg[0] == '-' ? "unknown option '" : "unexpected argument '") + arg +
          "'";
      return options;
    }
  }
  if (help) {
    options.action = WindowOptions::Action::kHelp;
  } else if (version) {
    options.action = WindowOptions::Action::kVersion;
  }
  return options;
}

std::optional<int> AnswerWithoutWindow(const WindowOptions& options, std::FILE* out,
                                       std::FILE* err) {
  switch (options.action) {
    case WindowOptions::Action::kHelp:
      std::fputs(WindowUsage(), out);
      return kExitSucceeded;
    case WindowOptions::Action::kVersion:
      std::fprintf(out, "vela-manager %s\n", VELA_VERSION);
      return kExitSucceeded;
    case WindowOptions::Action::kUsageError:
      std::fprintf(err, "vela-manager: %s (see --help)\n", options.error.c_str());
      return kExitUsage;
    case WindowOptions::Action::kOpenWindow:
      break;
  }
  return std::nullopt;
}
