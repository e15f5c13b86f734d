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
  return "Usage: vela-manager-cli [DEVICE] detect\n"
         "       vela-manager-cli [DEVICE] update-dsp FILE\n"
         "       vela-manager-cli [DEVICE] update-ui FILE\n"
         "       vela-manager-cli --help | --version\n"
         "\n"
         "  detect       find the bootloader device and show its details\n"
         "  update-dsp   write FILE (a raw image) into the DSP processor's flash\n"
         "  update-ui    write FILE (a raw image) into the UI processor's flash\n"
         "\n"
         "DEVICE:\n"
         "  --simulate        work on the built-in simulated device instead of real hardware\n"
         "                    (1 MiB of flash for each processor)\n"
         "  --record REC      also write every device request and its outcome to REC\n"
         "                    (JSON Lines; image data only as SHA-256; for problem reports)\n"
         "  --replay REC      answer from the recording REC instead of a device; stops at\n"
         "                    the first request that differs from the recorded one\n"
         "  --replay-timing   with --replay: keep the recorded delays (default: at once)\n"
         "\n"
         "  --           ends the options: a FILE after it may start with '-'\n"
         "\n"
         "Ctrl-C (or SIGTERM, or a closed terminal) during an update aborts it at the\n"
         "next safe point and restarts the device.\n"
         "Exit status: 0 the job succeeded, 1 the job failed or was aborted (or a replay\n"
         "differed from its recording), 2 usage error or unusable recording.\n";
}

CliOptions ParseCliOptions(const std::vector<std::string>& args) {
  CliOptions o;
  std::vector<std::string> words;
  bool help = false;
  bool version = false;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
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
    } else if (a == kRecordOption || a == kReplayOption) {
      if (i + 1 == args.size()) return UsageError(a + " needs a FILE");
      (a == kRecordOption ? o.record : o.replay) = args[++i];
    } else if (a == kReplayTimingOption) {
      o.replayTiming = true;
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
  if (!o.record.empty() && !o.replay.empty()) {
    return UsageError("--record and --replay cannot be used together");
  }
  if (!o.replay.empty() && o.simulate) {
    return UsageError("--replay and --simulate cannot be used together");
  }
  if (o.replayTiming && o.replay.empty()) return UsageError("--replay-timing needs --replay");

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
