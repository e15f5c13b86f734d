/*
 * Reads the arguments twice: CLI11 checks them and answers help, version and syntax errors, then
 * ParseWindowOptions takes the same arguments for the device choice. An outcome that ends the
 * program sets action and text; otherwise action keeps its default, kRunWindow, and device holds
 * the options.
 */
#include "app/win32/CommandLine.h"

#include <CLI/CLI.hpp>

#include "devices/DeviceChoice.h"

CommandLine ParseCommandLine(const std::vector<std::string>& args, const char* version) {
  CLI::App app{
      "Vela Manager: detects the Vela bootloader device and writes firmware images "
      "into its DSP and UI processors.",
      "vela-manager"};
  CommandLine line;
  bool showVersion = false;
  std::string record;
  std::string replay;
  // Read here only to be known; what they mean comes from ParseWindowOptions.
  bool simulate = false;
  bool replayTiming = false;
  app.add_flag(kSimulateOption, simulate,
               "use the built-in simulated device instead of the USB driver");
  app.add_option(kRecordOption, record, "record the session with the device into FILE")
      ->type_name("FILE");
  app.add_option(kReplayOption, replay, "let the recording in FILE answer in place of a device")
      ->type_name("FILE");
  app.add_flag(kReplayTimingOption, replayTiming, "with --replay: keep the recording's delays");
  app.add_flag("--version", showVersion, "print the version and exit");
  // CLI11 takes the arguments last first, without the program's name.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // The program's name, first in args, is last after the reversal; an empty list has none to drop.
  if (!reversed.empty()) reversed.pop_back();
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp is itself a ParseError, so it has to be caught first, or --help would end as a
    // usage error.
    line.action = CommandLine::Action::kHelp;
    line.text = app.help();
    return line;
  } catch (const CLI::ParseError& e) {
    line.action = CommandLine::Action::kUsageError;
    line.text = e.what();
    return line;
  }
  // Answered before ParseWindowOptions runs, so an error found only there doesn't displace the
  // version.
  if (showVersion) {
    line.action = CommandLine::Action::kVersion;
    line.text = std::string("vela-manager ") + version + "\n";
    return line;
  }
  // The device options mean what they mean in every window program.
  std::vector<char*> argv;
  // The pointers borrow the strings of args and hold only as long as those do.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  line.device = ParseWindowOptions(static_cast<int>(argv.size()), argv.data());
  if (!line.device.error.empty()) {
    line.action = CommandLine::Action::kUsageError;
    line.text = line.device.error;
  }
  return line;
}
