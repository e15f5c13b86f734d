/*
 * Turns the words of a command line into a CliOptions whose action says what comes next: run the
 * command, show help, show the version, or report a usage error. A Parser binds the options to the
 * fields of one CliOptions; CLI11 fills them and checks single values while it parses.
 * ParseCliOptions then applies the rules that span several options or depend on the command,
 * because those are known only after the parse. The command table drives the subcommands, the
 * synopsis and the way back from a parsed subcommand to its entry. A refusal, whether thrown by
 * the parser or found afterwards, leaves through UsageError as an escaped reason.
 */
#include "cli/CliOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "cli/OptionChecks.h"
#include "devices/DeviceChoice.h"
#include "devices/SessionTapRules.h"
#include "jobs/DeviceText.h"
#include "records/History.h"
#include "records/LineDatabase.h"

namespace {

// The name and description are borrowed pointers: the text behind them has to live as long as the
// table, as string literals do.
struct CommandEntry {
  CliCommand command;
  const char* name;
  const char* description;
  // Gives the subcommand its required FILE argument and makes ParseCliOptions refuse an empty one.
  bool takesFile;
  const JobEntry* job;  // kJob: its row of the job table
};

// The commands: every job of the job table under its own name, then the
// command line's own.
const std::vector<CommandEntry>& Commands() {
  // Built once, on the first call, and not changed afterwards, so the pointers to entries that
  // Chosen hands out stay valid for the rest of the run.
  static const std::vector<CommandEntry> commands = [] {
    std::vector<CommandEntry> all;
    for (const JobEntry& job : AllJobs()) {
      // The row's address is kept after the loop, so AllJobs() has to give rows that stay in place
      // as long as this table is used.
      all.push_back({CliCommand::kJob, job.command, job.summary, job.NeedsImage(), &job});
    }
    all.push_back({CliCommand::kList, "list",
                   "list every attached bootloader device and its identity (--paths: only the "
                   "paths)",
                   false, nullptr});
    all.push_back({CliCommand::kStation, "station",
                   "flash every bootloader device attached now or later, several at once, until "
                   "Ctrl-C",
                   false, nullptr});
    all.push_back({CliCommand::kInspect, "inspect",
                   "show a firmware package's manifest and check its signature against the "
                   "trusted keys",
                   true, nullptr});
    // Takes no FILE although it reads images: they come through --dsp and --ui, which
    // AddPackOptions registers.
    all.push_back({CliCommand::kPack, "pack", "build a signed firmware package (see pack --help)",
                   false, nullptr});
    all.push_back({CliCommand::kHistory, "history",
                   "show the recorded runs, newest first: of the line's database with --records, "
                   "else of the journal",
                   false, nullptr});
    // Its one argument is ACTION, not a file, so takesFile is false and the Parser adds the
    // argument by hand.
    all.push_back({CliCommand::kRecords, "records",
                   "records sync: send the journal's records that the line's database (--records) "
                   "lacks",
                   false, nullptr});
    return all;
  }();
  return commands;
}

// Units a station flashes at most before it ends: a million.
constexpr std::uint32_t kMaxStationCount = 1000000;

// Seconds to wait for a device at most: a day.
constexpr double kMaxWaitSeconds = 86400;

// The usage in the form manual pages are made from: one line for each way of
// calling the program (help2man puts each into the SYNOPSIS), then what it is
// (the DESCRIPTION).
// The synopsis lines of the jobs, one a row of the job table, then those of
// the command line's own commands.
std::string JobSynopsis() {
  std::string lines;
  for (const JobEntry& job : AllJobs()) {
    // Empty text marks the first row, which alone gets "Usage: "; later rows are indented by two
    // spaces. A first row named detect that needs no image gives "Usage: vela-manager-cli
    // [OPTIONS] detect".
    lines += lines.empty() ? "Usage: " : "  ";
    // The leading std::string makes each + an append; two bare char pointers could not be added.
    // The conditional needs its parentheses because + binds tighter than ?:.
    lines += std::string("vela-manager-cli [OPTIONS] ") + job.command +
             (job.NeedsImage() ? " FILE\n" : "\n");
  }
  return lines;
}

// Continues the text of JobSynopsis, which has already written "Usage: ", so its first line starts
// with the two-space indent of a further synopsis line.
constexpr char kOwnSynopsisAndDescription[] =
    "  vela-manager-cli [--simulate] [--json] [--wait SECONDS] list [--paths]\n"
    "  vela-manager-cli [OPTIONS] station (--dsp FILE | --ui FILE | --detect-only)\n"
    "  vela-manager-cli [--trusted-key PUB] inspect FILE\n"
    "  vela-manager-cli pack --out FILE --device-id TEXT --hw LIST --key SECRET IMAGE...\n"
    "  vela-manager-cli [--records CONN] history [--serial SN] [--since TIME] [--json|--csv]\n"
    "  vela-manager-cli --records CONN records ACTION\n"
    "  vela-manager-cli COMMAND --help\n"
    "\n"
    "Updates the firmware of a Vela device while it runs its bootloader, without a\n"
    "window: detect finds the device and shows its identity; update-dsp and\n"
    "update-ui erase the processor's application, write FILE (a raw image, padded\n"
    "to 512-byte blocks, or the processor's image from a signed firmware package,\n"
    "checked against the device first) and restart the device; inspect checks a\n"
    "package, pack builds one; restart only restarts it; list\n"
    "shows every attached bootloader device (list --paths: only their paths, one a\n"
    "line, for choosing each with --device). The log goes to standard output as\n"
    "the window shows it, the progress to standard error.\n"
    "Every update's record goes to the journal (history shows it) and, with\n"
    "--records, to the line's database; records sync sends those it still lacks.\n";

// The program's own help keeps the usage above; a command's help keeps the
// toolkit's.
class UsageFormatter final : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App* app, std::string name) const override {
    // Only the program itself has no parent; a command goes to the toolkit's usage.
    if (app->get_parent() != nullptr) return CLI::Formatter::make_usage(app, std::move(name));
    // The given name goes unused here, since the synopsis lines spell the program's name out. A
    // change of that name has to be made in those texts too.
    static const std::string usage = JobSynopsis() + kOwnSynopsisAndDescription;
    return usage;
  }
};

// Adjacent literals are joined after the preprocessor has run, so exactly one of the two Ctrl-C
// paragraphs ends up in the text.
constexpr char kFooter[] =
    "COMMAND --help shows the options of that command.\n"
    "\n"
    "Options go before or after the command; '--' ends them, so that a FILE after\n"
    "it may start with '-'.\n"
#if defined(_WIN32)
    "Ctrl-C (or Ctrl-Break) during an update aborts it at the next safe point and\n"
    "restarts the device. Closing the console window ends the program at once: an\n"
    "update it was in must then be run again.\n"
#else
    "Ctrl-C (or SIGTERM, or a closed terminal) during an update aborts it at the\n"
    "next safe point and restarts the device.\n"
#endif
    "Exit status: 0 the job succeeded, 1 the job failed or was aborted (or a replay\n"
    "differed from its recording), 2 usage error or unusable recording or log.";

// Repeats the exit statuses of kFooter: a change to one has to be made in the other.
constexpr char kCommandFooter[] =
    "The program's options (vela-manager-cli --help) go before or after the command.\n"
    "Exit status: 0 the job succeeded, 1 the job failed or was aborted (or a replay\n"
    "differed from its recording), 2 usage error or unusable recording or log.";

// Only --out is required here, because pack has forms that do without the rest, such as
// --manifest-only. ParseCliOptions adds no rule on how these options combine, so p can arrive with
// any mix of them.
void AddPackOptions(CLI::App& sub, PackOptions& p) {
  sub.add_option("--out", p.out, "write the package (or with --manifest-only the manifest) to FILE")
      ->type_name("FILE")
      ->required()
      ->check(NonBlank());
  // The checks run in the order they are added and the first failure is the one reported, so a
  // blank text is refused as blank before its ends or its encoding are looked at.
  sub.add_option("--device-id", p.deviceId,
                 "the device identification the package is for, as detect shows it")
      ->type_name("TEXT")
      ->check(NonBlank())
      ->check(NoBlankEnds("TEXT"))
      ->check(Utf8Text("TEXT"));
  sub.add_option("--hw", p.hardware,
                 "the hardware versions it fits, as detect shows them (0.2,1.0)")
      ->type_name("LIST")
      ->check(NonBlank());
  sub.add_option("--dsp", p.dsp, "the DSP image")->type_name("IMAGE")->check(NonBlank());
  sub.add_option("--dsp-version", p.dspVersion, "its build, as detect shows it (1.2.3.4 r)")
      ->type_name("V")
      ->check(NonBlank());
  sub.add_option("--ui", p.ui, "the UI image")->type_name("IMAGE")->check(NonBlank());
  sub.add_option("--ui-version", p.uiVersion, "its build, as detect shows it (2.0.1.7)")
      ->type_name("V")
      ->check(NonBlank());
  sub.add_option("--sequence", p.sequence, "the release sequence number")
      ->type_name("N")
      ->check(NonBlank())
      ->check(Unsigned64("N"));
  sub.add_option("--notes", p.notes, "release notes")
      ->type_name("TEXT")
      ->check(NonBlank())
      ->check(Utf8Text("TEXT"));
  sub.add_option("--key", p.key, "sign with this minisign secret key")
      ->type_name("SECRET")
      ->check(NonBlank());
  sub.add_option("--key-password-file", p.passwordFile,
                 "the secret key's password, for a key made without -W (first line of FILE)")
      ->type_name("FILE")
      ->check(NonBlank());
  // First step of signing outside the program: the manifest goes to the --out file, minisign signs
  // it, and a second run takes both back through --manifest and --signature.
  sub.add_flag("--manifest-only", p.manifestOnly,
               "write only the manifest, to be signed with minisign -S -m FILE");
  sub.add_option("--manifest", p.manifest, "pack this manifest (signed with minisign -S) ...")
      ->type_name("FILE")
      ->check(NonBlank());
  sub.add_option("--signature", p.signature, "... with its signature file (FILE.minisig)")
      ->type_name("FILE")
      ->check(NonBlank());
}

// The options, bound to their places in o. The parser keeps pointers into o,
// so o must outlive it.
struct Parser {
  // With a name given here, CLI11 does not take one from argv[0], so help reads the same however
  // the program was started.
  explicit Parser(CliOptions& o) : app("", "vela-manager-cli") {
    // The formatter, the footer and the fallthrough setting must be set before the commands are
    // added: CLI11 copies them from the parent when it creates a subcommand.
    app.formatter(std::make_shared<UsageFormatter>());
    app.footer(kFooter);
    // Exactly one command: a successful parse therefore means that Chosen() is not null, which
    // ParseCliOptions relies on.
    app.require_subcommand(1);
    // Lets a command pass an option it does not know up to the program, so "list --json" works
    // like "--json list".
    app.fallthrough();
    // The version text is left empty because only the signal matters: the parser throws
    // CallForVersion, and ParseCliOptions turns that into an action without any text.
    app.set_version_flag("--version", "", "print the program's version and exit");
    app.add_flag(kSimulateOption, o.simulate,
                 "work on the built-in simulated device instead of real hardware (1 MiB of flash "
                 "for each processor)");
    app.add_flag("--json", o.json, "write the run's events as JSON Lines in place of the log");
    app.add_flag("--quiet", o.quiet, "show no progress");
    app.add_option("--log", o.logFile, "append a record of the run to FILE")
        ->type_name("FILE")
        ->check(NonBlank());
    CLI::Option* journal =
        app.add_option("--journal", o.journal,
                       "append every update's record to the journal FILE (default: the user's "
                       "own, in $XDG_STATE_HOME/vela-manager)")
            ->type_name("FILE")
            ->check(NonBlank());
    // One call covers both orders, as CLI11 records an exclusion on both options.
    app.add_flag("--no-journal", o.noJournal, "keep no journal of the updates")->excludes(journal);
    app.add_option("--station-name", o.stationName,
                   "the station's name in the records (default: the host name)")
        ->type_name("NAME")
        ->check(NonBlank());
    // Only blankness is checked here; ConnectionProblem judges the string itself after the parse.
    app.add_option("--records", o.records,
                   "also send every record to the line's database: an ODBC connection string "
                   "(\"Driver=PostgreSQL Unicode;Server=...;Database=...;sslmode=require\"), its "
                   "password in the driver's configuration or a password file, never here")
        ->type_name("CONN")
        ->check(NonBlank());
    // Which of the recording, replay, timing and simulation options go together is decided after
    // the parse, by SessionTapConflict.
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
              // Starts outside the allowed range, so a value that was not converted could not pass
              // for a valid one.
              double value = -1;
              // The form is tested first, and the conversion runs only on text that passed that
              // test.
              const bool number =
                  IsDecimalNumber(text, true) && CLI::detail::lexical_cast(text, value);
              // An empty result means valid to CLI11. Both ends count: 0 and 86400 pass, 86401 is
              // refused. The message spells the limit out, so it has to change together with
              // kMaxWaitSeconds.
              if (number && value >= 0 && value <= kMaxWaitSeconds) return {};
              return "SECONDS must be a number from 0 to 86400, not '" + text + "'";
            },
            ""));
    app.add_option("--trusted-key", o.trustedKeys,
                   "also trust the minisign public key in PUB (repeatable)")
        ->type_name("PUB")
        ->check(NonBlank());
    app.add_flag("--require-signed", o.requireSigned,
                 "update only from signed packages: refuse raw images");
    app.add_flag("--allow-older", o.allowOlder,
                 "take a package older than the device's firmware of that processor");
    app.add_flag("--allow-reinstall", o.allowReinstall,
                 "take a package of the firmware the device already has");
    // Adds the subcommands in table order; help lists them in that order and Chosen counts on it.
    for (const CommandEntry& c : Commands()) {
      CLI::App* sub = app.add_subcommand(c.name, c.description);
      // Replaces the program's footer, which the subcommand has just inherited.
      sub->footer(kCommandFooter);
      if (c.takesFile) {
        // The commands that take a file share o.file, which works because only one command can be
        // given. ReasonOf looks the argument up by the name "FILE", so a new name here has to be
        // used there too. The empty type name keeps a value type out of the help.
        sub->add_option("FILE", o.file,
                        c.command == CliCommand::kInspect
                            ? "the firmware package"
                            : "the firmware package (*.vfw) or raw image (*.bin)")
            ->type_name("")
            ->required();
      }
      if (c.command == CliCommand::kPack) AddPackOptions(*sub, o.pack);
      if (c.command == CliCommand::kList) {
        sub->add_flag("--paths", o.pathsOnly,
                      "print only the paths, one a line (as --device takes them)");
      }
      if (c.command == CliCommand::kStation) AddStationOptions(*sub, o.station);
      if (c.command == CliCommand::kHistory) AddHistoryOptions(*sub, o.history);
      if (c.command == CliCommand::kRecords) {
        sub->add_option("ACTION", o.recordsAction, "sync")
            ->type_name("")
            ->required()
            ->check(CLI::IsMember({"sync"}));
      }
      // Has to run once for each entry: a skipped entry would shift the later ones and make Chosen
      // return the wrong command.
      commands.push_back(sub);
    }
  }

  static void AddStationOptions(CLI::App& sub, CliOptions::Station& s) {
    CLI::Option* dsp =
        sub.add_option(
               "--dsp", s.dspFile,
               "write FILE (a firmware package *.vfw, or a raw image) into every unit's DSP flash")
            ->type_name("FILE")
            ->check(NonBlank());
    CLI::Option* ui =
        sub.add_option(
               "--ui", s.uiFile,
               "write FILE (a firmware package *.vfw, or a raw image) into every unit's UI flash")
            ->type_name("FILE")
            ->check(NonBlank());
    CLI::Option* detect =
        sub.add_flag("--detect-only", s.detectOnly, "only read and record each unit's identity");
    // Together with the next line this covers all three pairs, so at most one of --dsp, --ui and
    // --detect-only gets through. That at least one is there is checked by StationProblem.
    dsp->excludes(ui)->excludes(detect);
    ui->excludes(detect);
    sub.add_flag("--new-only", s.newOnly, "leave the devices attached at the start alone");
    sub.add_flag("--once", s.once, "end when the devices attached at the start are done");
    sub.add_flag("--repeat", s.repeat, "flash a unit again that passed earlier in this run");
    sub.add_flag("--unique-serials", s.uniqueSerials,
                 "refuse a unit whose serial number is empty or also at another slot");
    // Its need for --records crosses from the command's options to the program's, so
    // StationProblem checks it, along with the clash with --detect-only.
    sub.add_flag("--skip-done", s.skipDone,
                 "leave a unit alone that passed with this image or package at any station of "
                 "the line (needs --records)");
    // The form is checked before the range: 1 and 1000000 pass, 0 and 1000001 are refused by the
    // range.
    sub.add_option("--count", s.count, "end after N units have had their job")
        ->type_name("N")
        ->check(NonBlank())
        ->check(DecimalWholeNumber("N"))
        ->check(CLI::Range(std::uint32_t{1}, kMaxStationCount));
  }

  // Holds only what is special to history: --serial and --json are the program's options and
  // arrive by fallthrough. --since is taken as plain text here, and its time format is checked
  // after the parse.
  static void AddHistoryOptions(CLI::App& sub, CliOptions::History& h) {
    sub.add_option("--since", h.since, "only runs that ended at TIME (UTC) or later")
        ->type_name("TIME")
        ->check(NonBlank());
    sub.add_option("--station", h.station, "only runs at the station NAME")
        ->type_name("NAME")
        ->check(NonBlank());
    sub.add_option("--result", h.result, "only runs that passed, or that failed")
        ->type_name("passed|failed")
        ->check(CLI::IsMember({"passed", "failed"}));
    sub.add_flag("--csv", h.csv, "write the runs as CSV (a header line first)");
  }

  // The command that was named, if any.
  const CommandEntry* Chosen() const {
    // Position i in commands and in Commands() is the same command. After a failed parse there may
    // be no parsed command, so callers that handle errors have to expect null.
    for (std::size_t i = 0; i < commands.size(); ++i) {
      if (commands[i]->parsed()) return &Commands()[i];
    }
    return nullptr;
  }

  CLI::App app;
  // Borrowed from app, which owns the subcommands; the same order as Commands().
  std::vector<CLI::App*> commands;
};

// Compares the whole word and its case: "list" is a command, "List" and "lis" are not.
bool IsCommandName(const std::string& word) {
  return std::any_of(Commands().begin(), Commands().end(),
                     [&](const CommandEntry& c) { return word == c.name; });
}

// The parser takes "--" as the end of the options of the command; one that
// comes before the command only ends the program's options, so it is dropped.
std::vector<std::string> WithoutEndMarkBeforeCommand(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  bool commandSeen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Drops the mark only when a command name follows directly: "--json -- inspect -- -a.vfw"
    // becomes "--json inspect -- -a.vfw", where the second mark still protects the file name. A
    // mark at the end, or before another word, stays for the parser to judge.
    if (!commandSeen && args[i] == "--" && i + 1 < args.size() && IsCommandName(args[i + 1])) {
      continue;
    }
    if (IsCommandName(args[i])) commandSeen = true;
    kept.push_back(args[i]);
  }
  return kept;
}

// The reason may quote what was typed (an unknown option, a value): escaped.
CliOptions UsageError(const std::string& reason) {
  // A fresh object, so that no half-parsed option reaches the caller along with the error.
  CliOptions failed;
  failed.action = CliOptions::Action::kUsageError;
  failed.error = ShownText(reason);
  return failed;
}

std::string FirstLine(const std::string& text) {
  // Without a newline find gives npos, and substr then returns the whole text.
  return text.substr(0, text.find('\n'));
}

// Which of the parser's errors the program words itself.
enum class ErrorKind { kRequired, kExtras, kMissingValue, kOther };

// One line that says what was wrong, in the program's words where it has them.
std::string ReasonOf(const CLI::ParseError& error, ErrorKind kind, const Parser& parser) {
  const CommandEntry* chosen = parser.Chosen();
  // The words the parser could not place; the first of them is usually what was mistyped.
  const std::vector<std::string> rest = parser.app.remaining();
  const std::string first = rest.empty() ? std::string() : rest.front();
  // A lone "-" does not count as an option, so it is reported as a command or an argument.
  const bool optionLike = first.size() > 1 && first[0] == '-';
  if (kind == ErrorKind::kRequired) {
    // CLI11 checks requirements before leftover words, so a mistyped command arrives here as a
    // missing one. "frob" gives "unknown command 'frob'", "--frob" gives "unknown option
    // '--frob'", and an empty command line gives "no command given".
    if (chosen == nullptr) {
      if (optionLike) return "unknown option '" + first + "'";
      return first.empty() ? "no command given" : "unknown command '" + first + "'";
    }
    // takesFile has to be tested first: count throws for an argument the command does not have.
    // Another missing requirement, such as pack's --out, falls through to the parser's own text.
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
    // Text of another shape fails these tests and is passed on as the parser wrote it.
    if (colon != std::string::npos && required != std::string::npos &&
        missing != std::string::npos && missing > required) {
      // 10 is the length of " required ". In the example above " required " starts at 8 and "
      // missing" at 22, so 4 characters from 18 on are taken: "FILE". The result is "--log needs a
      // FILE".
      const std::string kindOfValue = text.substr(required + 10, missing - required - 10);
      // A recording is a file too.
      return text.substr(0, colon) + " needs a " + (kindOfValue == "REC" ? "FILE" : kindOfValue);
    }
  }
  // Here the command itself was fine as a rule: "inspect a.vfw b.vfw" gives "unexpected argument
  // 'b.vfw'".
  if (kind == ErrorKind::kExtras && !first.empty()) {
    if (optionLike) return "unknown option '" + first + "'";
    if (chosen == nullptr) return "unknown command '" + first + "'";
    return "unexpected argument '" + first + "'";
  }
  return FirstLine(error.what());
}

// Returns the first problem found, or an empty string for none; the order of the tests decides
// which of several problems is named.
std::string StationProblem(const CliOptions& o) {
  const CliOptions::Station& s = o.station;
  if (s.dspFile.empty() && s.uiFile.empty() && !s.detectOnly) {
    return "station needs --dsp FILE, --ui FILE or --detect-only";
  }
  // A wait of 0 is the same as no wait, so "--wait 0" is let through.
  if (!o.device.empty() || !o.serial.empty() || o.waitSeconds > 0) {
    return "station works on every device; --device, --serial and --wait choose one for the "
           "other commands";
  }
  if (!o.record.empty() || !o.replay.empty()) {
    return "station cannot record or replay; --record and --replay are for one device";
  }
  if (s.once && s.newOnly) return "--once and --new-only cannot be used together";
  // Comes before the --detect-only test: with both at fault, the missing database is what the user
  // reads first.
  if (s.skipDone && o.records.empty()) {
    return "--skip-done needs the line's database: --records CONN";
  }
  if (s.skipDone && s.detectOnly) return "--skip-done is for updates, not --detect-only";
  return {};
}

}  // namespace

std::string CliUsage() {
  // Nothing is parsed into it; it only gives the options somewhere to point, and it is declared
  // first so that it outlives the parser.
  CliOptions o;
  Parser parser(o);
  return parser.app.help();
}

CliOptions ParseCliOptions(const std::vector<std::string>& args) {
  CliOptions o;
  Parser parser(o);
  // Must stay alive and unchanged until the parse is over, since argv points into these strings.
  const std::vector<std::string> words = WithoutEndMarkBeforeCommand(args);
  // Stands in the place of the program's name, which the parser skips; args holds only the words
  // after it.
  std::vector<const char*> argv{"vela-manager-cli"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  // The handlers go from special to general: help, version and the named errors all derive from
  // CLI::ParseError, so that one has to come last or it would catch them first.
  try {
    parser.app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    CliOptions help;
    help.action = CliOptions::Action::kHelp;
    // CLI11 hands the call on to a command that was parsed, so "pack --help" gives pack's options
    // and "--help" alone gives the program's.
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
  // Set only after the parse has succeeded; the checks below still replace the whole result when
  // they fail.
  o.action = CliOptions::Action::kRunJob;
  o.command = chosen->command;
  // Null for the command line's own commands, such as list or station.
  o.job = chosen->job;
  if (o.command == CliCommand::kHistory) {
    // --json and --device belong to the program, so the parser accepts them with history; the
    // clash shows only once the command is known.
    if (o.history.csv && o.json) return UsageError("--csv excludes --json");
    if (!o.device.empty()) return UsageError("history chooses units by --serial, not --device");
    // Serves as a test only: the text stays in o.history.since as it was typed.
    if (!o.history.since.empty() && !NormalisedTime(o.history.since)) {
      return UsageError("--since needs a TIME (UTC) such as 2027-01-04 or 2027-01-04T10:30, not '" +
                        o.history.since + "'");
    }
  }
  if (!o.records.empty()) {
    if (const std::string problem = ConnectionProblem(o.records); !problem.empty()) {
      return UsageError("--records: " + problem);
    }
  }
  // history is exempt because it only reads: with --records it shows the database's runs and sends
  // nothing from a journal.
  if (!o.records.empty() && o.noJournal && o.command != CliCommand::kHistory) {
    return UsageError("--records sends the journal's records: it cannot be used with --no-journal");
  }
  if (o.command == CliCommand::kRecords && o.records.empty()) {
    return UsageError("records sync needs the line's database: --records CONN");
  }
  if (o.command == CliCommand::kList && (!o.device.empty() || !o.serial.empty())) {
    return UsageError(
        "list shows every device; --device and --serial choose one for the other commands");
  }
  // pathsOnly can be set only by list, so the command needs no test.
  if (o.pathsOnly && o.json) return UsageError("--paths excludes --json");
  if (o.command == CliCommand::kStation) {
    if (const std::string problem = StationProblem(o); !problem.empty()) {
      return UsageError(problem);
    }
  }
  // The four values go by position: recording, replay, replay timing, simulation. Swapping two of
  // them would still compile.
  if (const std::optional<std::string> conflict =
          SessionTapConflict({!o.record.empty(), !o.replay.empty(), o.replayTiming, o.simulate})) {
    return UsageError(*conflict);
  }
  return o;
}
