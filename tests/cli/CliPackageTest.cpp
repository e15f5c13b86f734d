// Packages on the command line, in process, against the simulated device: pack
// then update, what --json and --log state of a package, inspect's statuses,
// the refusals' exit status and hint, and pack's usage errors.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/CliApp.h"
#include "cli/CliOptions.h"
#include "firmware/Base64.h"
#include "tests/bootloader/SimDevice.h"
#include "tests/support/CapturedStream.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/PackageMaker.h"
#include "tests/support/ParamNames.h"

namespace {

using json = nlohmann::json;
using param_names::PrintTo;

// Takes argument lists through the parser and then through RunCli, and judges the result by the
// exit status, the captured output and the requests the simulated device received. SetUp gives
// each test a public key file, a raw image and a package signed with the matching secret key. Run
// joins the two stages and keeps a parser's refusal apart from what RunCli writes to its error
// stream. Whether a package is accepted depends on passing the public key with --trusted-key, so
// tests use the same package with and without it.
class CliPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    pub = images.Write("release.pub", Bytes(MinisignPublicKeyFile(key.pub)));
    // The raw image and the package's image are the same 1500 pattern bytes. The inspect test
    // relies on that length.
    dsp = images.Write("dsp.bin", PatternBytes(1500));
    package = images.Write("fw.vfw",
                           PackSigned(SimPackInput(PatternBytes(1500), {}), key.secret).value());
  }
  // The braces pick the constructor that copies a range, since string iterators cannot become
  // bytes themselves.
  static std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
  }
  int Run(const std::vector<std::string>& args) {
    const CliOptions options = ParseCliOptions(args);
    // Whatever is not a job ends here, so RunCli sees only lists the parser accepted. Help and
    // version would also return kExitUsage, with an empty reason.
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
  // Looks for either of two exact entries in the request log. The log is held in a local first, so
  // that both iterators of a search belong to the same vector.
  bool Erased() const {
    const std::vector<std::string> r = device.Requests();
    return std::find(r.begin(), r.end(), "out 4D") != r.end() ||
           std::find(r.begin(), r.end(), "out 7E") != r.end();
  }

  SimDevice device;
  ImageFolder images;
  // Run lends these streams to RunCli through the context. They belong to the fixture and so
  // outlive each call.
  CapturedStream out, err;
  TestKey key = MakeTestKey();
  // The last of these holds the parser's reason and stays empty as long as the parser accepts the
  // list.
  std::string pub, dsp, package, usage;
};

TEST_F(CliPackage, JsonAndRunLogStateThePackage) {
  const std::string log = images.Path("runs.log").string();
  ASSERT_EQ(Run({"--json", "--log", log, "--trusted-key", pub, "update-dsp", package}), 0)
      << err.Text();
  const std::string text = out.Text();
  // The output is one JSON value per line, and parsing the whole text would fail at the second
  // one. Cutting at the first line break leaves the opening record.
  const json start = json::parse(text.substr(0, text.find('\n')));
  const json& p = start.at("image").at("package");
  EXPECT_EQ(p.at("version"), "1.2.3.5 r");
  EXPECT_EQ(p.at("sequence"), 7);
  EXPECT_EQ(p.at("key_id"), KeyIdText(key.pub.id));
  // A SHA-256 digest has 32 bytes, which makes 64 hexadecimal digits.
  EXPECT_EQ(p.at("manifest_sha256").get<std::string>().size(), 64u);
  std::ifstream in(log);
  std::string first;
  std::getline(in, first);
  // The log's first line must hold an equal package object. The values are compared after parsing,
  // so spacing does not matter.
  EXPECT_EQ(json::parse(first).at("image").at("package"), p);
  EXPECT_TRUE(Erased());
}

TEST_F(CliPackage, RefusedPackageExitsOneWithHintAndNoErase) {
  // The same package as above, but without --trusted-key. The signature's key is then unknown and
  // the job must stop before the device is erased.
  EXPECT_EQ(Run({"--simulate", "update-dsp", package}), kExitJobFailed);
  EXPECT_NE(out.Text().find("Check package...Untrusted key!"), std::string::npos) << out.Text();
  EXPECT_NE(err.Text().find("which no trusted key file holds (--trusted-key PUB adds one)"),
            std::string::npos)
      << err.Text();
  EXPECT_FALSE(Erased());
}

TEST_F(CliPackage, InspectTellsTrustedFromRefused) {
  EXPECT_EQ(Run({"--trusted-key", pub, "inspect", package}), kExitSucceeded) << err.Text();
  EXPECT_NE(out.Text().find("Key ID:\t" + KeyIdText(key.pub.id)), std::string::npos);
  EXPECT_NE(out.Text().find("DSP image:\t1.2.3.5 r, 1500 bytes"), std::string::npos) << out.Text();
  EXPECT_EQ(Run({"inspect", package}), kExitJobFailed);
  EXPECT_NE(err.Text().find("refused: no trusted key has the id"), std::string::npos);
  // The key is given here, so the refusal comes from the file being a raw image and not from
  // trust.
  EXPECT_EQ(Run({"--trusted-key", pub, "inspect", dsp}), kExitJobFailed) << "a raw image";
}

TEST_F(CliPackage, PackedHereUpdatesAndRawStaysRaw) {
  // Written empty only to learn its path. The real content goes into the same name below, once the
  // key bytes are put together.
  const std::string secret = images.Write("k.key", {});
  // A secret key as minisign -G -W writes it, made from the test key.
  std::vector<std::uint8_t> raw(158, 0);
  raw[0] = 'E';
  raw[1] = 'd';
  raw[4] = 'B';
  raw[5] = '2';
  // The id fills bytes 54 to 61, the seed 62 to 93 and the public key starts at 94. Bytes not set
  // here stay zero.
  std::copy(key.secret.id.begin(), key.secret.id.end(), raw.begin() + 54);
  std::copy(key.secret.seed.begin(), key.secret.seed.end(), raw.begin() + 62);
  std::copy(key.secret.publicKey.begin(), key.secret.publicKey.end(), raw.begin() + 94);
  images.Write("k.key", Bytes("untrusted comment: test key\n" + Base64Encode(raw) + "\n"));
  const std::string made = images.Path("made.vfw").string();
  ASSERT_EQ(Run({"pack", "--out", made, "--device-id", kSimDeviceId, "--hw", "0.2, 0.3", "--dsp",
                 dsp, "--dsp-version", "1.2.3.9 d", "--sequence", "4", "--key", secret}),
            0)
      << err.Text();
  // A full round trip: the package was signed with the secret half of the fixture's key and must
  // be accepted with the public half.
  EXPECT_EQ(Run({"--trusted-key", pub, "update-dsp", made}), 0) << out.Text() << err.Text();
  EXPECT_NE(out.Text().find("Package:\t1.2.3.9 d, release 4"), std::string::npos);
  EXPECT_EQ(Run({"update-dsp", dsp}), 0) << "a raw image needs no key";
}

// pack replaces only a regular file: never a device, a pipe, a folder or a link.
TEST_F(CliPackage, PackNeverReplacesWhatIsNoRegularFile) {
  const std::filesystem::path folder = images.Path("folder");
  std::filesystem::create_directory(folder);
  std::vector<std::filesystem::path> targets{folder};
  // Links only where the system makes them (not under Wine).
  const std::filesystem::path link = images.Path("link.vfw");
  // With an error code the call reports a failure instead of throwing, so the test goes on with
  // the folder alone.
  std::error_code noLinks;
  std::filesystem::create_symlink(package, link, noLinks);
  if (!noLinks) targets.push_back(link);
  for (const std::filesystem::path& target : targets) {
    // symlink_status looks at the link itself. Following it would show the regular file behind it,
    // and a link replaced by a file would go unnoticed.
    const auto before = std::filesystem::symlink_status(target).type();
    EXPECT_EQ(Run({"pack", "--manifest-only", "--out", target.string(), "--device-id", kSimDeviceId,
                   "--hw", "0.2", "--dsp", dsp, "--dsp-version", "1.2.3.9 d"}),
              kExitJobFailed)
        << target;
    EXPECT_EQ(std::filesystem::symlink_status(target).type(), before) << target;
    EXPECT_NE(err.Text().find("is not a regular file"), std::string::npos) << err.Text();
    // A refused pack must not leave a partial file beside the target either.
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".part"));
  }
}

struct Usage {
  const char* name;
  std::vector<std::string> args;
  std::string error;
};

// Combines the fixture with a parameter, so that each row can use Run.
class CliPackageUsage : public CliPackage, public ::testing::WithParamInterface<Usage> {};

TEST_P(CliPackageUsage, IsAUsageError) {
  EXPECT_EQ(Run(GetParam().args), kExitUsage);
  // A refusal can come from the parser, as a bare reason, or from RunCli, with the program's name
  // in front and a line break at the end. The rows spell out whichever form they expect.
  EXPECT_EQ(usage.empty() ? err.Text() : usage, GetParam().error);
}

// The pack rows also fix the order of the checks. NoKey gives neither a key nor an image and is
// told about the key; NoImage adds "--key k" to reach the next complaint.
INSTANTIATE_TEST_SUITE_P(
    Options, CliPackageUsage,
    ::testing::Values(Usage{"EmptyTrustedKey",
                            {"--trusted-key", "", "inspect", "x.vfw"},
                            "--trusted-key: the value is empty or blank"},
                      Usage{"BlankHw",
                            {"pack", "--out", "x.vfw", "--hw", " "},
                            "--hw: the value is empty or blank"},
                      Usage{"NoDeviceId",
                            {"pack", "--out", "x.vfw", "--hw", "0.2"},
                            "vela-manager-cli: pack needs --device-id TEXT\n"},
                      Usage{"NoImage",
                            {"pack", "--out", "x.vfw", "--hw", "0.2", "--device-id", "D", "--key",
                             "k"},
                            "vela-manager-cli: pack needs --dsp IMAGE, --ui IMAGE or both\n"},
                      Usage{"NoKey",
                            {"pack", "--out", "x.vfw", "--hw", "0.2", "--device-id", "D"},
                            "vela-manager-cli: pack needs --key SECRET (or --manifest-only)\n"},
                      Usage{"TrustedKeyNotAKey",
                            {"--trusted-key", "/nonexistent.pub", "inspect", "x.vfw"},
                            "vela-manager-cli: --trusted-key /nonexistent.pub: no such file\n"}),
    param_names::ByName());

}  // namespace
