#include "cli/CliOptions.h"

#include "devices/DeviceChoice.h"
#include "jobs/CommandMailbox.h"

namespace {

struct CommandName {
  const char* name;
  std::uint8_t command;
  bool takesFile;
};

constexpr CommandName kCommands[] = {
    {"detect", cmdDetect, false},
    {"update-dsp", cmdUpdateDsp, true},
    {"update-ui", cmdUpdateUi, true},
};

CliOptions UsageError(std::string reason) {
  CliOptions o;
  o.action = CliOptions::Action::kUsageError;
  o.error = std::move(reason);
  return o;
}

}  // namespace

const char* CliUsage() {
  return "Usage: vela-manager-cli [--simulate] detect\n"
         "       vela-manager-cli [--simulate] update-dsp FILE\n"
         "       vela-manager-cli [--simulate] update-ui FILE\n"
         "       vela-manager-cli --help | --version\n"
         "\n"
         "  detect       find the bootloader device and show its details\n"
         "  update-dsp   write FILE (a raw image) into the DSP processor's flash\n"
         "  update-ui    write FILE (a raw image) into the UI processor's flash\n"
         "  --simulate   work on the built-in simulated device instead of real hardware\n"
         "               (1 MiB of flash for each processor)\n"
         "\n"
         "  --           ends the options: a FILE after it may start with '-'\n"
         "\n"
         "Ctrl-C (or SIGTERM, or a closed terminal) during an update aborts it at the\n"
         "next safe point and restarts the device.\n"
         "Exit status: 0 the job succeeded, 1 the job failed or was aborted, 2 usage error.\n";
}

CliOptions ParseCliOptions(const std::vector<std::string>& args) {
  CliOptions o;
  std::vector<std::string> words;
  bool help = false;
  bool version = false;
  bool optionsEnded = false;
  for (const std::string& a : args) {
    if (optionsEnded) {
      words.push_back(a);  // after "--" a FILE may start with '-'
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == kSimulateOption) {
      o.simulate = true;
    } else if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "--version") {
      version = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return UsageError("unknown option '" + a + "'");
    } else {
      words.push_back(a);
    }
  }
  if (help) {
    o.action = CliOptions::Action::kHelp;
    return o;
  }
  if (version) {
    o.action = CliOptions::Action::kVersion;
    return o;
  }
  if (words.empty()) return UsageError("no command given");

  const CommandName* chosen = nullptr;
  for (const CommandName& c : kCommands) {
    if (words[0] == c.name) chosen = &c;
  }
  if (chosen == nullptr) return UsageError("unknown command '" + words[0] + "'");
  const std::size_t wanted = chosen->takesFile ? 2 : 1;
  if (words.size() < wanted) return UsageError(words[0] + " needs a FILE");
  if (words.size() > wanted) return UsageError("unexpected argument '" + words[wanted] + "'");

  o.action = CliOptions::Action::kRunJob;
  o.command = chosen->command;
  if (chosen->takesFile) o.file = words[1];
  return o;
}
