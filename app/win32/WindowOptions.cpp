/*
 * Parses the argument list with CLI11 into a WindowOptions. Help, version and usage errors come
 * back as an action with its text, so the caller decides where that text appears.
 */
#include "app/win32/WindowOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "devices/DeviceChoice.h"

WindowOptions ParseWindowOptions(const std::vector<std::string>& args, const char* version) {
  CLI::App app{
      "Vela Manager: detects the Vela bootloader device and writes firmware images "
      "into its DSP and UI processors.",
      "vela-manager"};
  WindowOptions options;
  bool showVersion = false;
  app.add_flag(kSimulateOption, options.simulate,
               "use the built-in simulated device instead of the USB driver");
  app.add_flag("--version", showVersion, "print the version and exit");
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
  try {
    // CallForHelp derives from ParseError, so it has to be caught first, or a help request would
    // become a usage error.
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    options.action = WindowOptions::Action::kHelp;
    options.text = app.help();
    return options;
  } catch (const CLI::ParseError& e) {
    options.action = WindowOptions::Action::kUsageError;
    options.text = e.what();
    return options;
  }
  // Reached only after a successful parse: --version beside an unknown option is a usage error.
  if (showVersion) {
    options.action = WindowOptions::Action::kVersion;
    options.text = std::string("vela-manager ") + version + "\n";
  }
  return options;
}
