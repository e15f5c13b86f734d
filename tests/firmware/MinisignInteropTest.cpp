// Interop with Debian's minisign: a key it makes signs packages here, which it
// then verifies (minisign -V); a manifest it signs (minisign -S) verifies here;
// tar lists the package.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "firmware/Minisign.h"
#include "firmware/Package.h"
#include "firmware/PackageBuilder.h"
#include "firmware/TrustedKeys.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/PackageMaker.h"
#include "tests/support/TextFile.h"

namespace {

// Runs the minisign and tar programs through the shell and exchanges files with them, so that
// keys, signatures and packages are judged by a second implementation. Before each test the
// fixture makes a fresh key pair in its own folder, or skips the test when minisign is absent. One
// test signs here and verifies there, the next goes the other way and carries the signature into a
// package, and the last compares a package's listing.
void WriteText(const std::string& path, const std::string& text) {
  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // program started next reads it.
  std::ofstream(path, std::ios::binary) << text;
}

// Returns the status from std::system, 0 for success. Input comes from /dev/null so that a program
// that asks for something cannot hang the test.
int Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1 </dev/null").c_str());
}

// The program's path followed by its arguments. Built by appending: g++ 12
// warns (-Warray-bounds, a false positive) on "string&& + literal".
std::string Command(const char* program, const std::string& args) {
  std::string command = program;
  command += ' ';
  command += args;
  return command;
}

class MinisignInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(VELA_MINISIGN).empty() || !std::filesystem::exists(VELA_MINISIGN)) {
      // Skipping in SetUp also keeps the test's body from running, so the bodies can rely on the
      // key files.
      GTEST_SKIP() << "minisign is not installed (scripts/install-deps.sh installs it)";
    }
    pub = images.Write("k.pub", {});
    sec = images.Write("k.key", {});
    // Write was called just to get paths inside the folder. The files are removed again because
    // minisign does not overwrite an existing key unless forced.
    std::filesystem::remove(pub);
    std::filesystem::remove(sec);
    // -W makes a key without a password, which is why the secret key is parsed with an empty one
    // below.
    ASSERT_EQ(Shell(Command(VELA_MINISIGN, "-G -W -p " + pub + " -s " + sec)), 0);
  }

  ImageFolder images;
  std::string pub, sec;
};

TEST_F(MinisignInterop, ItsKeySignsHereAndItVerifies) {
  std::string error;
  const std::optional<MinisignSecretKey> key =
      ParseMinisignSecretKey(ReadWholeFile(sec), "", error);
  ASSERT_TRUE(key.has_value()) << error;
  const std::optional<MinisignPublicKey> publicKey =
      ParseMinisignPublicKey(ReadWholeFile(pub), error);
  ASSERT_TRUE(publicKey.has_value()) << error;
  EXPECT_EQ(key->id, publicKey->id);
  EXPECT_EQ(key->publicKey, publicKey->key);

  const PackInput input = SimPackInput(std::vector<std::uint8_t>(600, 1), {});
  const std::string manifest = ManifestText(ManifestFor(input));
  const std::string file =
      images.Write("manifest.json", std::vector<std::uint8_t>(manifest.begin(), manifest.end()));
  const std::optional<std::string> signature = MinisignSign(*key, TextBytes(manifest), "release 7");
  ASSERT_TRUE(signature.has_value());
  // minisign -V looks for the signature under the file's name with .minisig added.
  WriteText(file + ".minisig", *signature);
  EXPECT_EQ(Shell(Command(VELA_MINISIGN, "-V -p " + pub + " -m " + file)), 0);
  // And a changed manifest fails there as well.
  WriteText(file, manifest + " ");
  // The command is the one that succeeded above and the signature is unchanged, so the added blank
  // alone must cause the failure.
  EXPECT_NE(Shell(Command(VELA_MINISIGN, "-V -p " + pub + " -m " + file)), 0);
}

TEST_F(MinisignInterop, ItsSignatureVerifiesHere) {
  const PackInput input = SimPackInput(std::vector<std::uint8_t>(600, 1), {});
  const std::string manifest = ManifestText(ManifestFor(input));
  const std::string file =
      images.Write("manifest.json", std::vector<std::uint8_t>(manifest.begin(), manifest.end()));
  // The shell splits the command at blanks, hence the quotes around the comment, which is read
  // back from the package at the end.
  ASSERT_EQ(Shell(Command(VELA_MINISIGN, "-S -s " + sec + " -m " + file + " -t 'release 7'")), 0);
  const TrustedKeys trusted = LoadTrustedKeys({}, {pub});
  // The key just made must be the only one loaded, so a successful check can rest on no other key.
  ASSERT_EQ(trusted.keys.size(), 1u);
  const std::vector<std::uint8_t> package =
      BuildPackage(manifest, ReadWholeFile(file + ".minisig"), PackImages(input));
  const PackageCheck check = CheckPackage(package, trusted.keys);
  EXPECT_EQ(check.problem, PackageProblem::kNone) << check.detail;
  EXPECT_EQ(check.package->trustedComment, "release 7");
}

// Signs with a test key, as tar does not look at signatures; the fixture still skips this test
// when minisign is missing.
TEST_F(MinisignInterop, TarListsThePackage) {
  if (std::string(VELA_TAR).empty()) GTEST_SKIP() << "no tar";
  const TestKey key = MakeTestKey();
  const std::vector<std::uint8_t> bytes =
      PackSigned(SimPackInput(std::vector<std::uint8_t>(600, 1), std::vector<std::uint8_t>(9, 2)),
                 key.secret)
          .value();
  const std::string file = images.Write("p.vfw", bytes);
  const std::string list = file + ".txt";
  // Calls std::system directly because Shell would send the listing to /dev/null.
  ASSERT_EQ(std::system((Command(VELA_TAR, "-tf " + file) + " >" + list).c_str()), 0);
  // tar lists entries in the order they are stored, so this also fixes the order: manifest,
  // signature, then the images.
  EXPECT_EQ(ReadWholeFile(list), "manifest.json\nmanifest.json.minisig\ndsp.bin\nui.bin\n");
}

}  // namespace
