#include "cli/CliOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <memory>

#include "cli/OptionChecks.h"
#include "devices/DeviceChoice.h"

namespace {

struct CommandEntry {
  CliCommand command;
  const char* name;
  const char* description;
  bool takesFile;
};

constexpr std::array<CommandEntry, 5> kCommands = {{
    {CliCommand::kDetect, "detect", "find the bootloader device and show its details", false},
    {CliCommand::kUpdateDsp, "update-dsp",
     "write FILE (a raw image) into the DSP processor's flash", true},
    {CliCommand::kUpdateUi, "update-ui", "write FILE (a raw image) into the UI processor's flash",
     true},
    {CliCommand::kRestart, "restart",
     "connect, then restart into normal mode (leaves the bootloader, no update)", false},
    {CliCommand::kList, "list",
     "list every attached bootloader device and its identity (--paths: only the paths)", false},
}};

// Seconds to wait for a device at most: a day.
constexpr double kMaxWaitSeconds = 86400;

// The usage in the form manual pages are made from: one line for each way of
// calling the program (help2man puts each into the SYNOPSIS), then what it is
// (the DESCRIPTION).
constexpr char kUsage[] =
    "Usage: vela-manager-cli [OPTIONS] detect\n"
    "  vela-manager-cli [OPTIONS] update-dsp FILE\n"
    "  vela-manager-cli [OPTIONS] update-ui FILE\n"
    "  vela-manager-cli [OPTIONS] restart\n"
    "  vela-manager-cli [--simulate] [--json] [--wait SECONDS] list [--paths]\n"
    "  vela-manager-cli COMMAND --help\n"
    "\n"
    "Updates the firmware of a Vela device while it runs its bootloader, without a\n"
    "window: detect finds the device and shows its identity; update-dsp and\n"
    "update-ui erase the processor's application, write FILE (a raw image, padded\n"
    "to 512-byte blocks) and restart the device; restart only restarts it; list\n"
    "shows every attached bootloader device (list --paths: only their paths, one a\n"
    "line, for choosing each with --device). The log goes to standard output as\n"
    "the window shows it, the progress to standard error.\n";

// The program's own help keeps the usage above; a command's help keeps the
// toolkit's.
class UsageFormatter final : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    if (app->get_parent() != nullptr) return CLI::Formatter::make_usage(app, std::move(name));
    return kUsage;
  }
};

constexpr char kFooter[] =
    "COMMAND --help shows the options of that command.\n"
    "\n"
    "Options go before or after the command; '--' ends them, so that a FILE after\n"
    "it may start with '-'.\n"
    "Ctrl-C (or SIGTERM, or a closed terminal) during an update aborts it at the\n"
    "next safe point and restarts the device.\n"
    "Exit status: 0 the job succeeded, 1 the job failed or was aborted (or a replay\n"
    "differed from its recording), 2 usage error or unusable recording or log.";

constexpr char kCommandFooter[] =
    "The program's options (vela-manager-cli --help) go before or after the command.\n"
    "Exit status: 0 the job succeeded, 1 the job failed or was aborted (or a replay\n"
    "differed from its recording), 2 usage error or unusable recording or log.";

// The options, bound to their places in o. The parser keeps pointers into o,
// so o must outlive it.
struct Parser {
  explicit Parser(CliOptions& o) : app("", "vela-manager-cli") {
    app.formatter(std::make_shared<UsageFormatter>());
    app.footer(kFooter);
    app.require_subcommand(1);
    app.fallthrough();
    app.set_version_flag("--version", "", "print the program's version and exit");
    app.add_flag(kSimulateOption, o.simulate,
                 "work on the built-in simulated device instead of real hardware (1 MiB of flash "
                 "for each processor)");
    app.add_flag("--json", o.json, "write the run's events as JSON Lines in place of the log");
    app.add_flag("--quiet", o.quiet, "show no progress");
    app.add_option("--log", o.logFile, "append a record of the run to FILE")
        ->type_name("FILE")
        ->check(NonBlank());
    app.add_option(kRecordOption, o.record,
                   "also write every device request and its outcome to REC (JSON Lines; image "
                   "data only as SHA-256; for problem reports)")
        ->type_name("REC")
        ->check(NonBlank());
    app.add_option(kReplayOption, o.replay,
                   "answer from the recording REC instead of a device; stops at the first "
                   "request that differs from the recorded one")
        ->type_name("REC")
        ->check(NonBlank());
    app.add_flag(kReplayTimingOption, o.replayTiming,
                 "with --replay: keep the recorded delays (default: at once)");
    app.add_flag("--verbose", o.verbose, "show each USB request and its result on standard error");
    CLI::Option* device =
        app.add_option("--device", o.device, "work on the device at PATH (as list shows it)")
            ->type_name("PATH")
            ->check(NonBlank());
    CLI::Option* serial =
        app.add_option("--serial", o.serial, "work on the device with serial number SN")
            ->type_name("SN")
            ->check(NonBlank());
    device->excludes(serial);
    app.add_option("--wait", o.waitSeconds, "wait up to SECONDS for the device to appear")
        ->type_name("SECONDS")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
              double value = -1;
              const bool number = CLI::detail::lexical_cast(text, value);
              if (number && value >= 0 && value <= kMaxWaitSeconds) return {};
              return "SECONDS must be a number from 0 to 86400, not '" + text + "'";
            },
            ""));
    for (const CommandEntry& c : kCommands) {
      CLI::App* sub = app.add_subcommand(c.name, c.description);
      sub->footer(kCommandFooter);
      if (c.takesFile) {
        sub->add_option("FILE", o.file, "the raw image (*.bin)")->type_name("")->required();
      }
      if (c.command == CliCommand::kList) {
        sub->add_flag("--paths", o.pathsOnly,
                      "print only the paths, one a line (as --device takes them)");
      }
      commands.push_back(sub);
    }
  }

  // The command that was named, if any.
  const CommandEntry* Chosen() const {
    for (std::size_t i = 0; i < commands.size(); ++i) {
      if (commands[i]->parsed()) return &kCommands[i];
    }
    return nullptr;
  }

  CLI::App app;
  std::vector<CLI::App*> commands;
};

bool IsCommandName(const std::string& word) {
  return std::any_of(kCommands.begin(), kCommands.end(),
                     [&](const CommandEntry& c) { return word == c.name; });
}

// The parser takes "--" as the end of the options of the command; one that
// comes before the command only ends the program's options, so it is dropped.
std::vector<std::string> WithoutEndMarkBeforeCommand(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  bool commandSeen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!commandSeen && args[i] == "--" && i + 1 < args.size() && IsCommandName(args[i + 1])) {
      continue;
    }
    if (IsCommandName(args[i])) commandSeen = true;
    kept.push_back(args[i]);
  }
  return kept;
}

CliOptions UsageError(std::string reason) {
  CliOptions failed;
  failed.action = CliOptions::Action::kUsageError;
  failed.error = std::move(reason);
  return failed;
}

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// Which of the parser's errors the program words itself.
enum class ErrorKind { kRequired, kExtras, kMissingValue, kOther };

// One line that says what was wrong, in the program's words where it has them.
std::string ReasonOf(const CLI::ParseError& error, ErrorKind kind, const Parser& parser) {
  const CommandEntry* chosen = parser.Chosen();
  const std::vector<std::string> rest = parser.app.remaining();
  const std::string first = rest.empty() ? std::string() : rest.front();
  const bool optionLike = first.size() > 1 && first[0] == '-';
  if (kind == ErrorKind::kRequired) {
    if (chosen == nullptr) {
      if (optionLike) return "unknown option '" + first + "'";
      return first.empty() ? "no command given" : "unknown command '" + first + "'";
    }
    if (chosen->takesFile && parser.app.get_subcommand(chosen->name)->count("FILE") == 0) {
      return std::string(chosen->name) + " needs a FILE";
    }
  }
  if (kind == ErrorKind::kMissingValue) {
    // "--log: 1 required FILE missing": the option's name and its value's kind.
    const std::string text = error.what();
    const std::size_t colon = text.find(':');
    const std::size_t required = text.find(" required ");
    const std::size_t missing = text.rfind(" missing");
    if (colon != std::string::npos && required != std::string::npos &&
        missing != std::string::npos && missing > required) {
      const std::string kindOfValue = text.substr(required + 10, missing - required - 10);
      // A recording is a file too.
      return text.substr(0, colon) + " needs a " + (kindOfValue == "REC" ? "FILE" : kindOfValue);
    }
  }
  if (kind == ErrorKind::kExtras && !first.empty()) {
    if (optionLike) return "unknown option '" + first + "'";
    if (chosen == nullptr) return "unknown command '" + first + "'";
    return "unexpected argument '" + first + "'";
  }
  return FirstLine(error.what());
}

}  // namespace

const char* CliCommandName(CliCommand command) {
  for (const CommandEntry& c : kCommands) {
    if (c.command == command) return c.name;
  }
  return "?";
}

std::string CliUsage() {
  CliOptions o;
  Parser parser(o);
  return parser.app.help();
}

CliOptions ParseCliOptions(const std::vector<std::string>& args) {
  CliOptions o;
  Parser parser(o);
  const std::vector<std::string> words = WithoutEndMarkBeforeCommand(args);
  std::vector<const char*> argv{"vela-manager-cli"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  try {
    parser.app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    CliOptions help;
    help.action = CliOptions::Action::kHelp;
    help.help = parser.app.help();
    return help;
  } catch (const CLI::CallForVersion&) {
    CliOptions version;
    version.action = CliOptions::Action::kVersion;
    return version;
  } catch (const CLI::RequiredError& error) {
    return UsageError(ReasonOf(error, ErrorKind::kRequired, parser));
  } catch (const CLI::ExtrasError& error) {
    return UsageError(ReasonOf(error, ErrorKind::kExtras, parser));
  } catch (const CLI::ArgumentMismatch& error) {
    return UsageError(ReasonOf(error, ErrorKind::kMissingValue, parser));
  } catch (const CLI::ParseError& error) {
    return UsageError(ReasonOf(error, ErrorKind::kOther, parser));
  }
  const CommandEntry* chosen = parser.Chosen();
  // An empty variable in a script: a usage error, not a job that finds nothing.
  if (chosen->takesFile && o.file.empty())
    return UsageError(std::string(chosen->name) + " needs a FILE");
  o.action = CliOptions::Action::kRunJob;
  o.command = chosen->command;
  if (o.command == CliCommand::kList && (!o.device.empty() || !o.serial.empty())) {
    return UsageError(
        "list shows every device; --device and --serial choose one for the other commands");
  }
  if (o.pathsOnly && o.json) return UsageError("--paths excludes --json");
  if (!o.record.empty() && !o.replay.empty()) {
    return UsageError("--record and --replay cannot be used together");
  }
  if (!o.replay.empty() && o.simulate) {
    return UsageError("--replay and --simulate cannot be used together");
  }
  if (o.replayTiming && o.replay.empty()) return UsageError("--replay-timing needs --replay");
  return o;
}
