// Packages on the command line, in process, against the simulated device: pack
// then update, what --json and --log state of a package, inspect's statuses,
// the refusals' exit status and hint, and pack's usage errors.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "cli/CliApp.h"
#include "cli/CliOptions.h"
#include "firmware/Base64.h"
#include "jobs/DeviceText.h"
#include "tests/bootloader/SimDevice.h"
#include "tests/support/CapturedStream.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/PackageMaker.h"
#include "tests/support/ParamNames.h"

namespace {

using json = nlohmann::json;
using param_names::PrintTo;

// Builds, for each test, a folder holding a public key file, a raw image and a package signed with
// the matching secret key. Run then parses an argument list and runs the command inside this
// process. A parse error ends up in usage; what the command says ends up in out and err; what
// reached the simulated device is read back through device. The later parameterized suites derive
// from this class, so a change to SetUp reaches them all. Tests state trust by passing pub to
// --trusted-key: without it the same package is refused.
class CliPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the public half goes into this file. The package below is signed with the secret half
    // of the same key, so naming this file is what makes it acceptable.
    pub = images.Write("release.pub", Bytes(MinisignPublicKeyFile(key.pub)));
    // These are the same 1500 bytes that the package carries, here as a raw image with no
    // signature around them.
    dsp = images.Write("dsp.bin", PatternBytes(1500));
    package = images.Write("fw.vfw",
                           PackSigned(SimPackInput(PatternBytes(1500), {}), key.secret).value());
  }
  // The folder's Write takes bytes, so text is converted by its length; a NUL inside it would be
  // kept.
  static std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
  }
  // Returns the exit status as the program would give it. A list that does not parse never reaches
  // RunCli: its reason is kept in usage and err gets nothing from it. As usage is not cleared
  // here, a test that calls Run again after a parse error still sees the earlier reason.
  int Run(const std::vector<std::string>& args) {
    const CliOptions options = ParseCliOptions(args);
    // Whatever parses to an action other than running a job counts as a usage error here, so this
    // helper is of no use for arguments that ask for something else.
    if (options.action != CliOptions::Action::kRunJob) {
      usage = options.error;
      return kExitUsage;
    }
    CliContext context;
    context.out = out.get();
    context.err = err.get();
    context.version = "9.8.7";
    return RunCli(options, context);
  }
  // The test key's secret key as minisign -G -W writes it.
  std::string SecretKeyFile() {
    // A decoded minisign secret key has 158 bytes: 54 of header, 8 of key id, 32 of seed, 32 of
    // public key and 32 of checksum. Bytes 2 and 3, the key derivation mark, stay zero, which is
    // how the format says that the key is not encrypted.
    std::vector<std::uint8_t> raw(158, 0);
    raw[0] = 'E';
    raw[1] = 'd';
    raw[4] = 'B';
    raw[5] = '2';
    // Each offset is the one before plus the size of its field: the id fills 54 to 61, the seed 62
    // to 93, the public key 94 to 125. A wrong offset would overwrite the neighbouring field.
    std::copy(key.secret.id.begin(), key.secret.id.end(), raw.begin() + 54);
    std::copy(key.secret.seed.begin(), key.secret.seed.end(), raw.begin() + 62);
    std::copy(key.secret.publicKey.begin(), key.secret.publicKey.end(), raw.begin() + 94);
    // The file form is one comment line and then the Base64 of the raw bytes on a line of its own.
    return images.Write("k.key", Bytes("untrusted comment: test key\n" + Base64Encode(raw) + "\n"));
  }
  // Searches the recorded requests for either of two request texts. Expecting false therefore
  // rules out both, whichever update command ran.
  bool Erased() const {
    const std::vector<std::string> r = device.Requests();
    return std::find(r.begin(), r.end(), "out 4D") != r.end() ||
           std::find(r.begin(), r.end(), "out 7E") != r.end();
  }

  // Members are built in this order and destroyed in reverse, so the device exists before the
  // folder, the streams and the key, and outlives them.
  SimDevice device;
  ImageFolder images;
  CapturedStream out, err;
  // Made while the fixture is constructed, so both halves are ready when SetUp writes the key file
  // and signs the package.
  TestKey key = MakeTestKey();
  // The first three hold paths, not contents. The last stays empty as long as every argument list
  // given to Run has parsed.
  std::string pub, dsp, package, usage;
};

TEST_F(CliPackage, JsonAndRunLogStateThePackage) {
  const std::string log = images.Path("runs.log").string();
  // One run feeds both outputs, so that they can be compared. The test stops here on failure
  // because the parsing below would throw on empty output.
  ASSERT_EQ(Run({"--json", "--log", log, "--trusted-key", pub, "update-dsp", package}), 0)
      << err.Text();
  const std::string text = out.Text();
  // JSON output is one object per line, so only the text before the first line end is parsed; the
  // whole output would not parse as one value.
  const json start = json::parse(text.substr(0, text.find('\n')));
  const json& p = start.at("image").at("package");
  // This version and the sequence number below come from SimPackInput, not from this test. A
  // change there must be followed here and in the inspect test, which expects the same version.
  EXPECT_EQ(p.at("version"), "1.2.3.5 r");
  EXPECT_EQ(p.at("sequence"), 7);
  EXPECT_EQ(p.at("key_id"), KeyIdText(key.pub.id));
  // A SHA-256 has 32 bytes, so 64 hex digits. Only the length is checked, as the test does not
  // work out the manifest's digest itself.
  EXPECT_EQ(p.at("manifest_sha256").get<std::string>().size(), 64u);
  std::ifstream in(log);
  std::string first;
  std::getline(in, first);
  // The log's first record must carry an equal package object, so a field added to one output and
  // not to the other fails here.
  EXPECT_EQ(json::parse(first).at("image").at("package"), p);
  EXPECT_TRUE(Erased());
}

TEST_F(CliPackage, RefusedPackageExitsOneWithHintAndNoErase) {
  // No --trusted-key is given, so the signature names a key that the run does not know.
  EXPECT_EQ(Run({"--simulate", "update-dsp", package}), kExitJobFailed);
  // The step and its short outcome go to standard output, while the explanation with the hint goes
  // to standard error. A change to either wording needs its own line here.
  EXPECT_NE(out.Text().find("Check package...Untrusted key!"), std::string::npos) << out.Text();
  EXPECT_NE(err.Text().find("which no trusted key file holds (--trusted-key PUB adds one)"),
            std::string::npos)
      << err.Text();
  EXPECT_FALSE(Erased());
}

TEST_F(CliPackage, InspectTellsTrustedFromRefused) {
  // The package is the same as in the refused run below; only the trusted key differs, so the key
  // alone decides the exit status.
  EXPECT_EQ(Run({"--trusted-key", pub, "inspect", package}), kExitSucceeded) << err.Text();
  EXPECT_NE(out.Text().find("Key ID:\t" + KeyIdText(key.pub.id)), std::string::npos);
  // The size is the image's own length. Rounded up to 512-byte blocks, 1500 bytes would be 1536,
  // which is not what is stated.
  EXPECT_NE(out.Text().find("DSP image:\t1.2.3.5 r, 1500 bytes"), std::string::npos) << out.Text();
  EXPECT_EQ(Run({"inspect", package}), kExitJobFailed);
  EXPECT_NE(err.Text().find("refused: no trusted key has the id"), std::string::npos);
  // A raw image fails even with a trusted key given, because inspect expects a package.
  EXPECT_EQ(Run({"--trusted-key", pub, "inspect", dsp}), kExitJobFailed) << "a raw image";
}

TEST_F(CliPackage, PackedHereUpdatesAndRawStaysRaw) {
  const std::string secret = SecretKeyFile();
  const std::string made = images.Path("made.vfw").string();
  // The device id is that of the simulated device, or the update below would be refused. The --hw
  // value is one argument with two entries and a blank after the comma. The test stops on failure,
  // as the update needs the file made here.
  ASSERT_EQ(Run({"pack", "--out", made, "--device-id", kSimDeviceId, "--hw", "0.2, 0.3", "--dsp",
                 dsp, "--dsp-version", "1.2.3.9 d", "--sequence", "4", "--key", secret}),
            0)
      << err.Text();
  EXPECT_EQ(Run({"--trusted-key", pub, "update-dsp", made}), 0) << out.Text() << err.Text();
  EXPECT_NE(out.Text().find("Package:\t1.2.3.9 d, release 4"), std::string::npos);
  EXPECT_EQ(Run({"update-dsp", dsp}), 0) << "a raw image needs no key";
}

// pack replaces only a regular file: never a device, a pipe, a folder or a link.
TEST_F(CliPackage, PackNeverReplacesWhatIsNoRegularFile) {
  // A folder can be made everywhere, so at least this target is tested on a system that refuses
  // links.
  const std::filesystem::path folder = images.Path("folder");
  std::filesystem::create_directory(folder);
  std::vector<std::filesystem::path> targets{folder};
  // Links only where the system makes them (not under Wine).
  const std::filesystem::path link = images.Path("link.vfw");
  // With an error code the call reports failure instead of throwing, and the loop then runs over
  // the folder alone.
  std::error_code noLinks;
  std::filesystem::create_symlink(package, link, noLinks);
  if (!noLinks) targets.push_back(link);
  for (const std::filesystem::path& target : targets) {
    // symlink_status looks at the link itself. Plain status would follow it and report the regular
    // file behind it, both before and after, so a replaced link would go unnoticed.
    const auto before = std::filesystem::symlink_status(target).type();
    // --manifest-only lets pack run without a secret key, so the target is the reason left for the
    // refusal.
    EXPECT_EQ(Run({"pack", "--manifest-only", "--out", target.string(), "--device-id", kSimDeviceId,
                   "--hw", "0.2", "--dsp", dsp, "--dsp-version", "1.2.3.9 d"}),
              kExitJobFailed)
        << target;
    EXPECT_EQ(std::filesystem::symlink_status(target).type(), before) << target;
    EXPECT_NE(err.Text().find("is not a regular file"), std::string::npos) << err.Text();
    // The refusal must not leave the temporary file behind, whose name is the target's with .part
    // added.
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".part"));
  }
}

// A link at the temporary name is never written through: the file it points
// at keeps its bytes, and the link stays a link. (POSIX: Wine makes no
// symbolic links, and the Windows run counts a skipped case as one not run.)
#ifndef _WIN32
TEST_F(CliPackage, PackNeverWritesThroughALinkAtItsTemporaryName) {
  const std::string victim = images.Write("victim.txt", Bytes("keep me\n"));
  // This local path hides the fixture's output stream of the same name within this test; Run still
  // uses the stream.
  const std::filesystem::path out = images.Path("out.vfw");
  std::error_code noLinks;
  std::filesystem::create_symlink(victim, out.string() + ".part", noLinks);
  // Without the link in place the checks below would prove nothing, so the test stops here.
  ASSERT_FALSE(noLinks) << noLinks.message();
  EXPECT_EQ(Run({"pack", "--manifest-only", "--out", out.string(), "--device-id", kSimDeviceId,
                 "--hw", "0.2", "--dsp", dsp, "--dsp-version", "1.2.3.9 d"}),
            kExitJobFailed);
  std::ifstream in(victim, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me\n");
  EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(out.string() + ".part")));
  // Asks about the name itself, so even a link left at the output path that points nowhere would
  // count as existing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(out)));
  EXPECT_NE(err.Text().find("could not be created new"), std::string::npos) << err.Text();
}
#endif

// Every byte of what standard error says is printable ASCII (or a line end, a
// tab): no text from a file, a device or the user reaches the terminal raw.
std::string RawBytesIn(const std::string& text) {
  // Collects the offending bytes instead of returning a yes or no, so a failed comparison with the
  // empty string shows them. For the letter a, an escape byte and a line end, the result is the
  // escape byte alone.
  std::string raw;
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative. The cast makes them 128 to 255, so
    // the upper bound means the same on each platform.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n' && c != '\t') || byte >= 0x7F) raw += c;
  }
  return raw;
}

struct Shown {
  const char* name;
  // "{dir}" stands for the test's folder, "{pub}" for the trusted key file.
  std::vector<std::string> args;
  // The first {dir} in it is filled in with the escaped folder name; a second one would stay as it
  // is and never match.
  std::string said;  // what standard error holds, escaped
};

// The fixture already is a test class, so only the parameter interface is added. TestWithParam
// would bring in a second test base.
class CliShownTexts : public CliPackage, public ::testing::WithParamInterface<Shown> {
 protected:
  // Works on a copy, because the parameter is constant. A mark may stand anywhere inside an
  // argument: "{dir}dsp.bin" becomes the path of the fixture's own dsp.bin, which needs the
  // folder's text to end in a separator.
  std::vector<std::string> Args() {
    std::vector<std::string> args = GetParam().args;
    for (std::string& a : args) {
      for (const auto& [mark, value] :
           {std::pair<std::string, std::string>{"{dir}", images.Path("").string()},
            {"{pub}", pub}}) {
        // The search starts at the beginning again after each replacement, so a value must not
        // contain its own mark, or the loop would not end.
        for (std::size_t at = a.find(mark); at != std::string::npos; at = a.find(mark)) {
          a.replace(at, mark.size(), value);
        }
      }
    }
    return args;
  }
};

TEST_P(CliShownTexts, AreEscapedInEveryMessage) {
  const std::vector<std::string> args = Args();
  // The cases mix argument lists that do not parse with jobs that fail, and these end with
  // different statuses, so only success is ruled out.
  EXPECT_NE(Run(args), kExitSucceeded);
  // A parse error is found in usage, as RunCli was not called; otherwise the message is on
  // standard error.
  const std::string said = usage.empty() ? err.Text() : usage;
  EXPECT_EQ(RawBytesIn(said), "") << said;
  std::string want = GetParam().said;
  // The whole message is escaped, the folder's own bytes too (a backslash of a
  // Windows path shows doubled then, so that the text reads back).
  const std::string dir = EscapedDeviceText(images.Path("").string());
  // 5 is the length of the mark. The folder name goes in already escaped, since the expected text
  // is the escaped form.
  if (const std::size_t at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, dir);
  EXPECT_NE(said.find(want), std::string::npos) << said;
  EXPECT_FALSE(Erased());
}

// A terminal would obey these bytes: the first sequence sets the window title and ends with the
// bell byte, the second clears the screen.
const char kEsc[] = "\x1b]0;title\x07\x1b[2J";
// The same bytes as they must appear: each control byte is a backslash, an x and two hex digits,
// and the printable characters between are unchanged.
const char kEscShown[] = "\\x1b]0;title\\x07\\x1b[2J";

// Most cases put the control sequence into a path or value; two use bytes that are not UTF-8. In
// one of these, 0xC3 opens a two-byte character that 0x28 cannot complete, so the first is shown
// as \xc3 and the second as the plain bracket it is.
INSTANTIATE_TEST_SUITE_P(
    Messages, CliShownTexts,
    ::testing::Values(
        Shown{"MissingPackage",
              {"update-dsp", std::string("{dir}no") + kEsc + ".vfw"},
              std::string("{dir}no") + kEscShown + ".vfw: there is no file of that name"},
        Shown{"MissingRawImage",
              {"update-ui", "{dir}no\xff\xfe.bin"},
              "{dir}no\\xff\\xfe.bin: there is no file of that name"},
        Shown{"LogInMissingFolder",
              {"--log", std::string("{dir}none") + kEsc + "/runs.log", "detect"},
              std::string("cannot write the log '{dir}none") + kEscShown + "/runs.log'"},
        Shown{"TrustedKeyMissing",
              {"--trusted-key", std::string("{dir}k") + kEsc + ".pub", "detect"},
              std::string("--trusted-key {dir}k") + kEscShown + ".pub: no such file"},
        Shown{"InspectInvalidUtf8",
              {"inspect", "{dir}p\xc3\x28.vfw"},
              "'{dir}p\\xc3(.vfw' no such file"},
        Shown{"PackOut",
              {"pack", "--manifest-only", "--out", std::string("{dir}none") + kEsc + "/x.vfw",
               "--device-id", "D", "--hw", "0.2", "--dsp", "{dir}dsp.bin", "--dsp-version",
               "1.2.3.9 d"},
              std::string("'{dir}none") + kEscShown + "/x.vfw' cannot be written"},
        Shown{"PackDsp",
              {"pack", "--manifest-only", "--out", "{dir}x.vfw", "--device-id", "D", "--hw", "0.2",
               "--dsp", std::string("{dir}d") + kEsc, "--dsp-version", "1.2.3.9 d"},
              std::string("the image '{dir}d") + kEscShown + "' no such file"},
        Shown{"PackKey",
              {"pack", "--out", "{dir}x.vfw", "--device-id", "D", "--hw", "0.2", "--dsp",
               "{dir}dsp.bin", "--dsp-version", "1.2.3.9 d", "--key", std::string("{dir}k") + kEsc},
              std::string("the key '{dir}k") + kEscShown + "' no such file"},
        Shown{"PackDspVersion",
              {"pack", "--manifest-only", "--out", "{dir}x.vfw", "--device-id", "D", "--hw", "0.2",
               "--dsp", "{dir}dsp.bin", "--dsp-version", std::string("1.2.3.9 d") + kEsc},
              std::string("not '1.2.3.9 d") + kEscShown + "'"},
        Shown{"UnknownCommand",
              {std::string("erase") + kEsc},
              std::string("unknown command 'erase") + kEscShown + "'"}),
    param_names::ByName());

// A package's own texts are the device's texts: escaped, and a NUL in one
// cuts nothing after it.
TEST_F(CliPackage, AnotherDevicesTextIsShownEscapedAndWhole) {
  PackInput input = SimPackInput(PatternBytes(1500), {});
  // The length is given because the text holds a NUL, at which a constructor without it would
  // stop. It counts 5 for ORBIS, 1 for the escape byte, 8 up to the title's end, 1 for the bell, 5
  // for the year with its blank, 1 for the NUL and 5 for the tail: 26.
  input.device = std::string("ORBIS\x1b]0;title\x07 2015\0 tail", 26);
  // Signed after the device text was changed, so the signature holds and the refusal comes from
  // the device text.
  const std::string other = images.Write("other.vfw", PackSigned(input, key.secret).value());
  EXPECT_EQ(Run({"--trusted-key", pub, "update-dsp", other}), kExitJobFailed);
  EXPECT_EQ(RawBytesIn(err.Text()), "") << err.Text();
  EXPECT_NE(err.Text().find("The package is for another device (ORBIS\\x1b]0;title\\x07 2015"
                            "\\x00 tail). Nothing was erased or written."),
            std::string::npos)
      << err.Text();
  EXPECT_FALSE(Erased());
}

// Each .vfw read failure says why, in the words a raw image's does.
TEST_F(CliPackage, APackageThatCannotBeReadSaysWhy) {
  const std::filesystem::path folder = images.Path("folder.vfw");
  std::filesystem::create_directory(folder);
  const std::string empty = images.Write("empty.vfw", {});
  const std::filesystem::path big = images.Path("big.vfw");
  // Written empty and then grown to 65 MiB, which is 68157440 bytes and one MiB above the limit
  // that the message names.
  std::filesystem::resize_file(images.Write("big.vfw", {}), 65ull * 1024 * 1024);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {images.Path("none.vfw").string(), "there is no file of that name"},
      {folder.string(), "it is a folder, not an image file"},
      {empty, "the file is empty"},
      {big.string(), "it is 68157440 bytes, too large for a firmware package (64 MiB at most)"}};
  for (const auto& [file, why] : cases) {
    EXPECT_EQ(Run({"--trusted-key", pub, "update-dsp", file}), kExitJobFailed) << file;
    // The file, the reason and the closing sentence are matched as one text, so a reason that
    // belongs to another file does not pass.
    EXPECT_NE(err.Text().find(file + ": " + why + ". Nothing was sent to the device."),
              std::string::npos)
        << err.Text();
  }
#if !defined(_WIN32)
  // A FIFO would wait for a writer: refused by its kind, never opened.
  const std::string fifo = images.Path("pipe.vfw").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(Run({"--trusted-key", pub, "update-dsp", fifo}), kExitJobFailed);
  EXPECT_NE(err.Text().find(fifo + ": it is not a regular file (a device, FIFO or socket)"),
            std::string::npos)
      << err.Text();
#endif
  std::error_code noLinks;
  const std::filesystem::path dangling = images.Path("dangling.vfw");
  // The link's target is never created. Following the link finds nothing, so the message is the
  // one for a missing file.
  std::filesystem::create_symlink(images.Path("gone.vfw"), dangling, noLinks);
  if (!noLinks) {
    EXPECT_EQ(Run({"--trusted-key", pub, "update-dsp", dangling.string()}), kExitJobFailed);
    EXPECT_NE(err.Text().find(dangling.string() + ": there is no file of that name"),
              std::string::npos)
        << err.Text();
  }
  // None of these failures is about permissions, so advice to check them would mislead.
  EXPECT_EQ(err.Text().find("check its permissions"), std::string::npos) << err.Text();
  EXPECT_FALSE(Erased());
}

// A key file the user names is refused the same way by every command that
// takes --trusted-key, before any device is reached.
struct KeyFileCase {
  const char* name;
  // A plain function pointer, which a lambda without captures converts to. It takes the base
  // fixture because CliKeyFiles is declared further down; the lambdas cast to it.
  std::vector<std::string> (*files)(CliPackage& t);
  std::string why;
};

// Unlike the marks in Shown, these are replaced only when they are the whole argument.
struct KeyCommand {
  const char* name;
  std::vector<std::string> args;  // "{pkg}", "{dsp}" and "{out}" stand for the fixture's files
};

// The table's lambdas are not members of the fixture, so the protected names they need are made
// public here.
class CliKeyFiles : public CliPackage,
                    public ::testing::WithParamInterface<std::tuple<KeyFileCase, KeyCommand>> {
 public:
  using CliPackage::Bytes;
  using CliPackage::images;
  using CliPackage::key;
  using CliPackage::pub;
  std::string Secret() { return SecretKeyFile(); }
};

TEST_P(CliKeyFiles, AreRefusedByEveryCommandAsByAnUpdate) {
  const auto& [keyFile, command] = GetParam();
  // Must run first, as it writes the key files whose paths go into the arguments.
  const std::vector<std::string> files = keyFile.files(*this);
  std::vector<std::string> args;
  for (const std::string& f : files) {
    args.push_back("--trusted-key");
    args.push_back(f);
  }
  for (std::string a : command.args) {
    if (a == "{pkg}") a = package;
    if (a == "{dsp}") a = dsp;
    if (a == "{out}") a = images.Path("made.vfw").string();
    args.push_back(a);
  }
  // The argument list itself parses; the status comes from RunCli reading the key file, which is
  // why the message is then looked for on standard error and not in usage.
  EXPECT_EQ(Run(args), kExitUsage);
  const std::string said = err.Text();
  // With two files given, the message must still open with the first one, so the order in which a
  // case returns its paths matters.
  const std::string lead = "vela-manager-cli: --trusted-key " + files.front() + ": ";
  ASSERT_EQ(said.rfind(lead, 0), 0u) << said;
  // The search starts behind the path, so words in the file's name cannot stand in for the reason.
  EXPECT_NE(said.find(keyFile.why, lead.size()), std::string::npos) << said;
  EXPECT_EQ(device.Requests(), std::vector<std::string>{}) << "no device is reached";
  // Matters for the pack command, which must refuse the key before it writes its output.
  EXPECT_FALSE(std::filesystem::exists(images.Path("made.vfw")));
}

// Four key files times seven commands give 28 tests. A new command that takes --trusted-key needs
// one more entry in the second list.
INSTANTIATE_TEST_SUITE_P(
    Table, CliKeyFiles,
    ::testing::Combine(
        ::testing::Values(
            KeyFileCase{
                "SecretKey",
                [](CliPackage& t) { return std::vector{static_cast<CliKeyFiles&>(t).Secret()}; },
                "a minisign secret key, not a public key"},
            KeyFileCase{"TwoKeysOneId",
                        [](CliPackage& t) {
                          CliKeyFiles& k = static_cast<CliKeyFiles&>(t);
                          TestKey other = MakeTestKey();
                          // Gives the second key the id of the fixture's key. An id shared by two
                          // keys no longer says which one a signature means.
                          other.pub.id = k.key.pub.id;
                          const std::string second = k.images.Write(
                              "other.pub", CliKeyFiles::Bytes(MinisignPublicKeyFile(other.pub)));
                          return std::vector{k.pub, second};
                        },
                        "is also that of another key, in "},
            KeyFileCase{"Folder",
                        [](CliPackage& t) {
                          CliKeyFiles& k = static_cast<CliKeyFiles&>(t);
                          std::filesystem::create_directory(k.images.Path("keys.pub"));
                          return std::vector{k.images.Path("keys.pub").string()};
                        },
                        "a folder, not a file"},
            KeyFileCase{"Empty",
                        [](CliPackage& t) {
                          return std::vector{
                              static_cast<CliKeyFiles&>(t).images.Write("empty.pub", {})};
                        },
                        "not a minisign public key"}),
        ::testing::Values(
            KeyCommand{"Detect", {"detect"}}, KeyCommand{"Restart", {"restart"}},
            KeyCommand{"List", {"list"}}, KeyCommand{"UpdateDsp", {"update-dsp", "{pkg}"}},
            KeyCommand{"UpdateUi", {"update-ui", "{dsp}"}},
            KeyCommand{"Inspect", {"inspect", "{pkg}"}},
            KeyCommand{"Pack",
                       {"pack", "--manifest-only", "--out", "{out}", "--device-id", kSimDeviceId,
                        "--hw", "0.2", "--dsp", "{dsp}", "--dsp-version", "1.2.3.9 d"}})),
    [](const auto& info) {
      // Joins both names, such as SecretKeyDetect, so each pair of the table gets a test name of
      // its own.
      return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

// A public key saved by an editor that puts a byte-order mark first is the key.
TEST_F(CliPackage, APublicKeyWithAByteOrderMarkIsTheKey) {
  // These three bytes are the UTF-8 form of U+FEFF. They come before the comment line, so a reader
  // that does not skip them sees a different first line.
  const std::string marked =
      images.Write("marked.pub", Bytes("\xEF\xBB\xBF" + MinisignPublicKeyFile(key.pub)));
  EXPECT_EQ(Run({"--trusted-key", marked, "inspect", package}), kExitSucceeded) << err.Text();
  EXPECT_EQ(Run({"--trusted-key", marked, "update-dsp", package}), kExitSucceeded) << err.Text();
}

struct Usage {
  const char* name;
  std::vector<std::string> args;
  // Compared as a whole. Errors of the parser stand without the program's name; those from RunCli
  // carry it and a line end.
  std::string error;
};

class CliPackageUsage : public CliPackage, public ::testing::WithParamInterface<Usage> {};

TEST_P(CliPackageUsage, IsAUsageError) {
  EXPECT_EQ(Run(GetParam().args), kExitUsage);
  EXPECT_EQ(usage.empty() ? err.Text() : usage, GetParam().error);
}

// Some cases leave out more than one thing and so fix the order of the checks. NoDeviceId also
// lacks a key, yet the device id is named; NoKey also lacks an image, yet the key is named. The
// sequence limit is 2 to the 64th minus 1, and SequencePastRange is one more than that.
INSTANTIATE_TEST_SUITE_P(
    Options, CliPackageUsage,
    ::testing::Values(
        Usage{"EmptyTrustedKey",
              {"--trusted-key", "", "inspect", "x.vfw"},
              "--trusted-key: the value is empty or blank"},
        Usage{"BlankHw",
              {"pack", "--out", "x.vfw", "--hw", " "},
              "--hw: the value is empty or blank"},
        Usage{"NoDeviceId",
              {"pack", "--out", "x.vfw", "--hw", "0.2"},
              "vela-manager-cli: pack needs --device-id TEXT\n"},
        Usage{"NoImage",
              {"pack", "--out", "x.vfw", "--hw", "0.2", "--device-id", "D", "--key", "k"},
              "vela-manager-cli: pack needs --dsp IMAGE, --ui IMAGE or both\n"},
        Usage{"NoKey",
              {"pack", "--out", "x.vfw", "--hw", "0.2", "--device-id", "D"},
              "vela-manager-cli: pack needs --key SECRET (or --manifest-only)\n"},
        Usage{"NegativeSequence",
              {"pack", "--out", "x.vfw", "--hw", "0.2", "--device-id", "D", "--sequence", "-1"},
              "--sequence: N must be a whole number from 0 to 18446744073709551615, "
              "not '-1'"},
        Usage{"SequencePastRange",
              {"pack", "--out", "x.vfw", "--hw", "0.2", "--device-id", "D", "--sequence",
               "18446744073709551616"},
              "--sequence: N must be a whole number from 0 to 18446744073709551615, "
              "not '18446744073709551616'"},
        Usage{"HexSequence",
              {"pack", "--out", "x.vfw", "--hw", "0.2", "--device-id", "D", "--sequence", "0x10"},
              "--sequence: N must be a whole number from 0 to 18446744073709551615, "
              "not '0x10'"},
        Usage{"DeviceIdLeadingBlank",
              {"pack", "--out", "x.vfw", "--hw", "0.2", "--device-id", " D"},
              "--device-id: TEXT has blanks at its start or end, which no device's "
              "has"},
        Usage{"DeviceIdTrailingTab",
              {"pack", "--out", "x.vfw", "--hw", "0.2", "--device-id", "D\t"},
              "--device-id: TEXT has blanks at its start or end, which no device's "
              "has"},
        Usage{"DeviceIdNotUtf8",
              {"pack", "--out", "x.vfw", "--hw", "0.2", "--device-id", "ORBIS\xff"},
              "--device-id: TEXT is not UTF-8 text"},
        Usage{
            "NotesNotUtf8",
            {"pack", "--out", "x.vfw", "--hw", "0.2", "--device-id", "D", "--notes", "fixes \xc3"},
            "--notes: TEXT is not UTF-8 text"},
        Usage{"TrustedKeyNotAKey",
              {"--trusted-key", "/nonexistent.pub", "inspect", "x.vfw"},
              "vela-manager-cli: --trusted-key /nonexistent.pub: no such file\n"}),
    param_names::ByName());

}  // namespace
