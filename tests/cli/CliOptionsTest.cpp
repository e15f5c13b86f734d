// The command line: what each argument list asks for, and the one-line reason
// of every usage error.

#include <gtest/gtest.h>

#include "cli/CliOptions.h"
#include "tests/support/ParamNames.h"

namespace {

using param_names::PrintTo;

// The command as the table of cases names it: a job by its kind, the others
// by their own.
enum class Cmd {
  // The job commands come first because CommandOf casts a JobKind's number straight to this enum:
  // the two must number the jobs alike. A value put in ahead of kRestart would shift those after
  // it, and the tables would then compare the wrong command without a compile error.
  kDetect,
  kUpdateDsp,
  kUpdateUi,
  kRestart,
  // From here on the values are not job kinds. CommandOf names each of them in its switch, so
  // their order is free as long as they stay after the jobs.
  kList,
  kStation,
  kInspect,
  kPack,
  kHistory,
  kRecords
};
// Reduces the parsed options to one value that a table row can hold. For a job command o.job is
// dereferenced, so call this only on options that parsed to a job, not on a usage error or a help
// request.
Cmd CommandOf(const CliOptions& o) {
  switch (o.command) {
    case CliCommand::kJob:
      // Goes by the number alone, through int, since the two enums are unrelated types. A kind
      // numbered 1 comes out as kUpdateDsp.
      return static_cast<Cmd>(static_cast<int>(o.job->kind));
    case CliCommand::kList:
      return Cmd::kList;
    case CliCommand::kStation:
      return Cmd::kStation;
    case CliCommand::kInspect:
      return Cmd::kInspect;
    case CliCommand::kPack:
      return Cmd::kPack;
    case CliCommand::kHistory:
      return Cmd::kHistory;
    // Leaves the switch for the return below it, so the function ends in a return on every path.
    // There is no default label, which lets a compiler warn when a CliCommand is added and not
    // handled here.
    case CliCommand::kRecords:
      break;
  }
  return Cmd::kRecords;
}

// One argument list and what it must parse to. In rows whose action is not kRunJob the command,
// file and simulate fields are only fillers: the test does not compare them, so kDetect there says
// nothing about the parse.
struct ParseCase {
  // Becomes part of the test's name, so it must be unique in its table and made of characters
  // googletest accepts there, such as letters and digits.
  const char* name;
  // The arguments without the program's own name: the first element is already an option or the
  // command.
  std::vector<std::string> args;
  CliOptions::Action action;
  Cmd command;
  std::string file;
  bool simulate;
  // The whole message, compared for equality in every row; empty where the parse must succeed or
  // where help or the version is asked for.
  std::string error;
};

class CliOptionsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CliOptionsTest, Parses) {
  const ParseCase& c = GetParam();
  const CliOptions o = ParseCliOptions(c.args);
  EXPECT_EQ(o.action, c.action);
  EXPECT_EQ(o.error, c.error);
  // The guard keeps CommandOf away from options that hold no job, where its dereference would have
  // nothing to point at.
  if (c.action == CliOptions::Action::kRunJob) {
    EXPECT_EQ(CommandOf(o), c.command);
    EXPECT_EQ(o.file, c.file);
    EXPECT_EQ(o.simulate, c.simulate);
  }
}

using A = CliOptions::Action;
using C = Cmd;

// Rows worth keeping apart: a lone "-" is a file name, and after "--" so is "-x.bin", though it
// starts like an option. "--" may also stand before the command. An -h after a command gives help
// instead of running it. With two files only the second is reported as unexpected, because the
// first has already filled FILE.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliOptionsTest,
    ::testing::Values(
        ParseCase{"Detect", {"detect"}, A::kRunJob, C::kDetect, "", false, ""},
        ParseCase{
            "SimulatedDetect", {"--simulate", "detect"}, A::kRunJob, C::kDetect, "", true, ""},
        ParseCase{
            "OptionAfterCommand", {"detect", "--simulate"}, A::kRunJob, C::kDetect, "", true, ""},
        ParseCase{
            "UpdateDsp", {"update-dsp", "a.bin"}, A::kRunJob, C::kUpdateDsp, "a.bin", false, ""},
        ParseCase{"UpdateUi",
                  {"--simulate", "update-ui", "b.bin"},
                  A::kRunJob,
                  C::kUpdateUi,
                  "b.bin",
                  true,
                  ""},
        ParseCase{"DashFileName", {"update-ui", "-"}, A::kRunJob, C::kUpdateUi, "-", false, ""},
        ParseCase{"FileAfterOptionsEnd",
                  {"update-ui", "--", "-x.bin"},
                  A::kRunJob,
                  C::kUpdateUi,
                  "-x.bin",
                  false,
                  ""},
        ParseCase{"OptionsEndThenCommand",
                  {"--simulate", "--", "detect"},
                  A::kRunJob,
                  C::kDetect,
                  "",
                  true,
                  ""},
        ParseCase{"Restart", {"restart"}, A::kRunJob, C::kRestart, "", false, ""},
        ParseCase{"RestartTakesNoFile",
                  {"restart", "a.bin"},
                  A::kUsageError,
                  C::kDetect,
                  "",
                  false,
                  "unexpected argument 'a.bin'"},
        ParseCase{"LogNeedsAFile",
                  {"detect", "--log"},
                  A::kUsageError,
                  C::kDetect,
                  "",
                  false,
                  "--log needs a FILE"},
        ParseCase{"LogTwice",
                  {"--log", "a", "detect", "--log", "b"},
                  A::kUsageError,
                  C::kDetect,
                  "",
                  false,
                  "--log: At Most 1 required but received 2"},
        ParseCase{"Help", {"--help"}, A::kHelp, C::kDetect, "", false, ""},
        ParseCase{"ShortHelpWins", {"detect", "-h"}, A::kHelp, C::kDetect, "", false, ""},
        ParseCase{"Version", {"--version"}, A::kVersion, C::kDetect, "", false, ""},
        ParseCase{"Nothing", {}, A::kUsageError, C::kDetect, "", false, "no command given"},
        ParseCase{"OnlySimulate",
                  {"--simulate"},
                  A::kUsageError,
                  C::kDetect,
                  "",
                  false,
                  "no command given"},
        ParseCase{"UnknownCommand",
                  {"flash"},
                  A::kUsageError,
                  C::kDetect,
                  "",
                  false,
                  "unknown command 'flash'"},
        ParseCase{"UnknownOption",
                  {"--fast", "detect"},
                  A::kUsageError,
                  C::kDetect,
                  "",
                  false,
                  "unknown option '--fast'"},
        ParseCase{"MissingFile",
                  {"update-dsp"},
                  A::kUsageError,
                  C::kDetect,
                  "",
                  false,
                  "update-dsp needs a FILE"},
        // An empty variable in a script: a usage error, not a job that finds nothing.
        ParseCase{"EmptyFile",
                  {"update-ui", ""},
                  A::kUsageError,
                  C::kDetect,
                  "",
                  false,
                  "update-ui needs a FILE"},
        ParseCase{"ExtraArgument",
                  {"detect", "x"},
                  A::kUsageError,
                  C::kDetect,
                  "",
                  false,
                  "unexpected argument 'x'"},
        ParseCase{"TwoFiles",
                  {"update-ui", "a", "b"},
                  A::kUsageError,
                  C::kDetect,
                  "",
                  false,
                  "unexpected argument 'b'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliUsageText, NamesEveryCommandAndTheExitStatuses) {
  const std::string usage = CliUsage();
  // rfind with position 0 can match only at the start, so this is a "starts with" check that does
  // not search the whole text.
  EXPECT_EQ(usage.rfind("Usage: vela-manager-cli", 0), 0u) << usage;
  // Each entry is searched for as plain text, so "update-dsp FILE" also pins the placeholder and
  // the single space before it. An option added to the program is not covered until it is listed
  // here.
  for (const char* word : {"detect", "update-dsp FILE", "update-ui FILE", "restart", "--simulate",
                           "--json", "--log", "--quiet", "--help", "--version", "Exit status",
                           "--record REC", "--replay REC", "--replay-timing"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
  // One number of seconds, not two ("SECONDS:SECONDS" read as if two were wanted).
  EXPECT_NE(usage.find("--wait SECONDS  "), std::string::npos) << usage;
  EXPECT_EQ(usage.find("SECONDS:"), std::string::npos) << usage;
  // Every command line in the usage, list --paths among them.
  EXPECT_NE(usage.find("list [--paths]"), std::string::npos) << usage;
}

// How an update is interrupted, in the words of the system the program runs on.
TEST(CliUsageText, SaysHowToInterruptAnUpdateOnThisSystem) {
  const std::string usage = CliUsage();
  // Expected on both systems, so it stands outside the conditional part.
  EXPECT_NE(usage.find("Ctrl-C"), std::string::npos) << usage;
#if defined(_WIN32)
  // Words that would mislead a Windows user; a single one of them anywhere in the usage fails the
  // test.
  for (const char* posixOnly : {"SIGTERM", "SIGHUP", "terminal"}) {
    EXPECT_EQ(usage.find(posixOnly), std::string::npos) << posixOnly;
  }
  EXPECT_NE(usage.find("Closing the console window"), std::string::npos) << usage;
#else
  EXPECT_NE(usage.find("SIGTERM"), std::string::npos) << usage;
  // The reverse check: the advice meant for Windows must not appear in the text of the other
  // systems.
  EXPECT_EQ(usage.find("console window"), std::string::npos) << usage;
#endif
}

TEST(CliOptionsParse, TheOutputOptionsGoBeforeOrAfterTheCommand) {
  // Both lists ask for the same thing. The second also joins the log's name with "=", so the two
  // spellings of an option's value are covered along with the two positions.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--json", "--quiet", "--log", "runs.log", "update-dsp", "a.bin"},
        std::vector<std::string>{"update-dsp", "a.bin", "--log=runs.log", "--quiet", "--json"}}) {
    const CliOptions o = ParseCliOptions(args);
    // Stops the test at the first list that does not parse, and prints the parser's reason;
    // without it CommandOf could be called on options that hold no job.
    ASSERT_EQ(o.action, CliOptions::Action::kRunJob) << o.error;
    EXPECT_EQ(CommandOf(o), Cmd::kUpdateDsp);
    EXPECT_EQ(o.file, "a.bin");
    EXPECT_TRUE(o.json);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.logFile, "runs.log");
  }
  // The defaults: without these flags nothing is switched on and the log name is empty, which
  // shows that the values above came from the arguments.
  const CliOptions plain = ParseCliOptions({"detect"});
  EXPECT_FALSE(plain.json);
  EXPECT_FALSE(plain.quiet);
  EXPECT_EQ(plain.logFile, "");
}

TEST(CliOptionsParse, StationOptions) {
  // --json stands before the command and the station's own options after it. --once is left out,
  // so that the check for false below covers its default.
  const CliOptions o = ParseCliOptions({"--json", "station", "--ui", "fw.bin", "--count", "12",
                                        "--repeat", "--unique-serials", "--new-only"});
  ASSERT_EQ(o.action, CliOptions::Action::kRunJob) << o.error;
  EXPECT_EQ(o.command, CliCommand::kStation);
  EXPECT_EQ(o.station.uiFile, "fw.bin");
  // Only one image may be given, so with --ui the DSP file stays empty.
  EXPECT_TRUE(o.station.dspFile.empty());
  EXPECT_EQ(o.station.count, 12u);
  EXPECT_TRUE(o.station.repeat);
  EXPECT_TRUE(o.station.uniqueSerials);
  EXPECT_TRUE(o.station.newOnly);
  EXPECT_FALSE(o.station.once);
  EXPECT_TRUE(o.json);
  // --detect-only takes the place of an image: the command parses with neither --dsp nor --ui.
  const CliOptions detect = ParseCliOptions({"station", "--detect-only", "--once"});
  ASSERT_EQ(detect.action, CliOptions::Action::kRunJob) << detect.error;
  EXPECT_TRUE(detect.station.detectOnly);
  EXPECT_TRUE(detect.station.once);
}

TEST(CliOptionsParse, DeviceSelectionAndListOptions) {
  // --serial and --device exclude each other, so each needs an argument list of its own.
  const CliOptions bySerial =
      ParseCliOptions({"--serial", "A1B2C3", "--wait", "2.5", "--verbose", "restart"});
  ASSERT_EQ(bySerial.action, CliOptions::Action::kRunJob) << bySerial.error;
  EXPECT_EQ(CommandOf(bySerial), Cmd::kRestart);
  EXPECT_EQ(bySerial.serial, "A1B2C3");
  EXPECT_EQ(bySerial.device, "");
  // Fractions of a second are accepted; 2.5 has an exact binary form, so no rounding enters the
  // comparison.
  EXPECT_DOUBLE_EQ(bySerial.waitSeconds, 2.5);
  EXPECT_TRUE(bySerial.verbose);
  const CliOptions byPath = ParseCliOptions({"update-ui", "a.bin", "--device", "usb:1-1.4"});
  ASSERT_EQ(byPath.action, CliOptions::Action::kRunJob) << byPath.error;
  EXPECT_EQ(byPath.device, "usb:1-1.4");
  // Without --wait the value is 0, the low end of the range the option accepts.
  EXPECT_DOUBLE_EQ(byPath.waitSeconds, 0);
  const CliOptions list = ParseCliOptions({"list", "--paths"});
  // kRunJob covers every command that is to be carried out, also one with no job behind it, so
  // list is told apart by its command field.
  ASSERT_EQ(list.action, CliOptions::Action::kRunJob) << list.error;
  EXPECT_EQ(list.command, CliCommand::kList);
  EXPECT_TRUE(list.pathsOnly);
  // Parsed on its own because --paths and --json are refused together.
  EXPECT_TRUE(ParseCliOptions({"--json", "list"}).json);
}

// An argument list that must end in a usage error. The reason is the complete message and is
// compared for equality, so a change of wording in the parser has to be repeated in the table.
struct RefusedCase {
  const char* name;
  std::vector<std::string> args;
  const char* reason;
};

// googletest finds this overload through the type's namespace and prints the row's name for a
// parameter, where it would otherwise dump the bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class CliOptionsRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(CliOptionsRefusedTest, ExitTwoReason) {
  const CliOptions o = ParseCliOptions(GetParam().args);
  // Checked as well as the text, since a message alone would not show that the command is held
  // back.
  EXPECT_EQ(o.action, CliOptions::Action::kUsageError);
  EXPECT_EQ(o.error, GetParam().reason);
}

// The number rows separate form from range. 0x10 is 16 and 1e3 is 1000, both within their options'
// limits, so they are refused for how they are written; a count of 0 is well formed and fails the
// range 1 to 1000000 instead. A value of one space is treated like an empty one. In the rows with
// odd bytes the input holds the real byte, while the expected text holds a backslash, an x and two
// hex digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliOptionsRefusedTest,
    ::testing::Values(
        RefusedCase{"DeviceAndSerial",
                    {"--device", "usb:1-1", "--serial", "A", "detect"},
                    "--device excludes --serial"},
        RefusedCase{"NegativeWait",
                    {"--wait", "-1", "detect"},
                    "--wait: SECONDS must be a number from 0 to 86400, not '-1'"},
        RefusedCase{"WordForWait",
                    {"--wait", "soon", "detect"},
                    "--wait: SECONDS must be a number from 0 to 86400, not 'soon'"},
        RefusedCase{"ListWithSerial",
                    {"--serial", "A", "list"},
                    "list shows every device; --device and --serial choose one for the other "
                    "commands"},
        RefusedCase{"PathsWithJson", {"--json", "list", "--paths"}, "--paths excludes --json"},
        // A careless value for the line's database is refused before any device
        // request, as is a password that would stand in the process list.
        RefusedCase{"RecordsThatIsAPath",
                    {"--records", "/dev/full", "update-dsp", "fw.bin"},
                    "--records: not an ODBC connection string (KEY=VALUE;..., such as "
                    "Driver=PostgreSQL Unicode;Server=HOST;Database=NAME)"},
        RefusedCase{"RecordsWithAPassword",
                    {"--records", "Driver=x;PWD=secret", "station", "--dsp", "fw.bin"},
                    "--records: a password in the connection string is refused (put it in a "
                    "password file, PGPASSFILE, or the driver's configuration)"},
        RefusedCase{"PathsOutsideList", {"detect", "--paths"}, "unknown option '--paths'"},
        RefusedCase{"StationWithoutJob",
                    {"station"},
                    "station needs --dsp FILE, --ui FILE or --detect-only"},
        RefusedCase{
            "StationEmptyImage", {"station", "--dsp", ""}, "--dsp: the value is empty or blank"},
        RefusedCase{
            "StationBlankImageJoined", {"station", "--ui= "}, "--ui: the value is empty or blank"},
        RefusedCase{"StationEmptyLog",
                    {"--log", "", "station", "--detect-only"},
                    "--log: the value is empty or blank"},
        RefusedCase{"StationBlankCount",
                    {"station", "--detect-only", "--count", " "},
                    "--count: the value is empty or blank"},
        RefusedCase{"StationTwoImages",
                    {"station", "--dsp", "a.bin", "--ui", "b.bin"},
                    "--dsp excludes --ui"},
        RefusedCase{"StationImageAndDetect",
                    {"station", "--ui", "b.bin", "--detect-only"},
                    "--ui excludes --detect-only"},
        RefusedCase{"StationCountZero",
                    {"station", "--detect-only", "--count", "0"},
                    "--count: Value 0 not in range 1 to 1000000"},
        RefusedCase{"StationWithSerial",
                    {"--serial", "A", "station", "--detect-only"},
                    "station works on every device; --device, --serial and --wait choose one "
                    "for the other commands"},
        RefusedCase{"StationRecording",
                    {"--record", "r.jsonl", "station", "--detect-only"},
                    "station cannot record or replay; --record and --replay are for one device"},
        // Numbers as a person types them: decimal digits only.
        RefusedCase{"HexCount",
                    {"station", "--detect-only", "--count", "0x10"},
                    "--count: N must be a whole number in decimal digits, not '0x10'"},
        RefusedCase{"SignedCount",
                    {"station", "--detect-only", "--count", "+5"},
                    "--count: N must be a whole number in decimal digits, not '+5'"},
        RefusedCase{"ExponentWait",
                    {"--wait", "1e3", "detect"},
                    "--wait: SECONDS must be a number from 0 to 86400, not '1e3'"},
        RefusedCase{"HexWait",
                    {"--wait", "0x10", "detect"},
                    "--wait: SECONDS must be a number from 0 to 86400, not '0x10'"},
        RefusedCase{"InfiniteWait",
                    {"--wait", "inf", "detect"},
                    "--wait: SECONDS must be a number from 0 to 86400, not 'inf'"},
        // What was typed is quoted escaped: it may hold any byte.
        RefusedCase{"EscapesInWait",
                    {"--wait", "1\x1b[2J", "detect"},
                    "--wait: SECONDS must be a number from 0 to 86400, not '1\\x1b[2J'"},
        RefusedCase{"EscapesInUnknownOption",
                    {"--\x1b]0;title\x07", "detect"},
                    "unknown option '--\\x1b]0;title\\x07'"},
        RefusedCase{"InvalidUtf8Command", {"erase\xff\xc3"}, "unknown command 'erase\\xff\\xc3'"},
        RefusedCase{"StationOnceNewOnly",
                    {"station", "--detect-only", "--once", "--new-only"},
                    "--once and --new-only cannot be used together"}),
    [](const auto& info) { return std::string(info.param.name); });

// Asks once with --help and once with -h, so both spellings are covered after a command.
TEST(CliOptionsParse, EachCommandHasItsOwnHelp) {
  const CliOptions dsp = ParseCliOptions({"update-dsp", "--help"});
  ASSERT_EQ(dsp.action, CliOptions::Action::kHelp);
  EXPECT_NE(dsp.help.find("vela-manager-cli update-dsp"), std::string::npos) << dsp.help;
  EXPECT_NE(dsp.help.find("FILE"), std::string::npos) << dsp.help;
  // The general usage names restart, so its absence here proves that the text is the command's own
  // help and not the full usage.
  EXPECT_EQ(dsp.help.find("restart"), std::string::npos) << dsp.help;
  const CliOptions restart = ParseCliOptions({"restart", "-h"});
  ASSERT_EQ(restart.action, CliOptions::Action::kHelp);
  EXPECT_NE(restart.help.find("vela-manager-cli restart"), std::string::npos) << restart.help;
  // The restart help must also say something of connecting, a word searched for as plain text.
  EXPECT_NE(restart.help.find("connect"), std::string::npos) << restart.help;
}

TEST(CliOptionsParse, EveryReasonIsOneLine) {
  // The first element spells out its type because the element type of the braced list is deduced
  // from it; the bare braces after it could not be deduced alone. The lists reach different
  // errors: no command, an option without its value, an unknown option, and too many files.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"--log"},
                                               {"detect", "--log"},
                                               {"--bogus=1", "detect"},
                                               {"update-ui", "a", "b", "c"},
                                               {"restart", "--quiet", "--log"}}) {
    const CliOptions o = ParseCliOptions(args);
    // A list that began to parse would carry no reason at all, so the test stops here before
    // looking at the text.
    ASSERT_EQ(o.action, CliOptions::Action::kUsageError);
    EXPECT_FALSE(o.error.empty());
    // A newline anywhere fails, a trailing one included: the reason is stored without its line
    // end.
    EXPECT_EQ(o.error.find('\n'), std::string::npos) << o.error;
  }
}

// Arguments for recording or replaying a device's traffic. Rows that are meant to run all use
// update-dsp with fw.bin, so the command and file are not fields but are written into the test
// itself.
struct TapCase {
  const char* name;
  std::vector<std::string> args;
  // At most one of record and replay is filled in a row, since the two options exclude each other.
  std::string record;
  std::string replay;
  // True only together with a replay file, because --replay-timing is refused without one.
  bool timing;
  std::string error;  // empty: the job runs
};

class CliRecordingOptions : public ::testing::TestWithParam<TapCase> {};

TEST_P(CliRecordingOptions, Parse) {
  const TapCase& c = GetParam();
  const CliOptions o = ParseCliOptions(c.args);
  EXPECT_EQ(o.error, c.error);
  // The expected action follows from the error field, so a row cannot state a message and a
  // successful parse at once.
  EXPECT_EQ(o.action, c.error.empty() ? A::kRunJob : A::kUsageError);
  // A refused row ends here: its record, replay and timing fields are fillers and are not
  // compared.
  if (!c.error.empty()) return;
  EXPECT_EQ(o.record, c.record);
  EXPECT_EQ(o.replay, c.replay);
  EXPECT_EQ(o.replayTiming, c.timing);
  EXPECT_EQ(CommandOf(o), Cmd::kUpdateDsp);
  // Shows that the options took only their own values. In "update-dsp --record r.jsonl fw.bin" the
  // name after --record must not be taken for the update's FILE.
  EXPECT_EQ(o.file, "fw.bin");
}

// --record takes the next argument whatever it looks like, so "--record --simulate" records to a
// file named --simulate; the joined form gives the same result. Only when nothing follows is the
// FILE reported missing. The simulator may be recorded but not combined with a replay.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliRecordingOptions,
    ::testing::Values(
        TapCase{
            "Record", {"--record", "r.jsonl", "update-dsp", "fw.bin"}, "r.jsonl", "", false, ""},
        TapCase{"RecordTheSimulator",
                {"--simulate", "update-dsp", "--record", "r.jsonl", "fw.bin"},
                "r.jsonl",
                "",
                false,
                ""},
        TapCase{
            "Replay", {"update-dsp", "fw.bin", "--replay", "r.jsonl"}, "", "r.jsonl", false, ""},
        TapCase{"ReplayWithTiming",
                {"--replay-timing", "--replay", "r.jsonl", "update-dsp", "fw.bin"},
                "",
                "r.jsonl",
                true,
                ""},
        TapCase{"RecordingNamedLikeAnOption",
                {"--record", "--simulate", "update-dsp", "fw.bin"},
                "--simulate",
                "",
                false,
                ""},
        TapCase{"RecordingNamedLikeAnOptionJoined",
                {"--record=--simulate", "update-dsp", "fw.bin"},
                "--simulate",
                "",
                false,
                ""},
        TapCase{"RecordWithoutFile",
                {"update-dsp", "fw.bin", "--record"},
                "",
                "",
                false,
                "--record needs a FILE"},
        TapCase{"ReplayWithoutFile",
                {"update-dsp", "fw.bin", "--replay"},
                "",
                "",
                false,
                "--replay needs a FILE"},
        TapCase{"RecordAndReplay",
                {"--record", "a", "--replay", "b", "update-dsp", "fw.bin"},
                "",
                "",
                false,
                "--record and --replay cannot be used together"},
        TapCase{"ReplayTheSimulator",
                {"--simulate", "--replay", "b", "update-dsp", "fw.bin"},
                "",
                "",
                false,
                "--replay and --simulate cannot be used together"},
        TapCase{"TimingWithoutReplay",
                {"--replay-timing", "update-dsp", "fw.bin"},
                "",
                "",
                false,
                "--replay-timing needs --replay"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
