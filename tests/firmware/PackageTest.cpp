// The whole package check: a good package yields its images and facts; each
// way of breaking one (in the container, the signature, the manifest or an
// image) yields its own problem.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/Package.h"
#include "firmware/Ustar.h"
#include "tests/support/PackageMaker.h"
#include "tests/support/ParamNames.h"

namespace {

using param_names::PrintTo;

// Neither size is a multiple of 512, so both images are padded in the archive: 1025 bytes fill
// 1536 and 700 fill 1024. Different lengths and fills make swapped images show.
const std::vector<std::uint8_t> kDsp(1025, 0x5A), kUi(700, 0xA5);

TEST(Package, GoodPackageYieldsItsImages) {
  const TestKey key = MakeTestKey();
  const std::vector<std::uint8_t> bytes = PackSigned(SimPackInput(kDsp, kUi), key.secret).value();
  // The signer comes second, so the check has to find the key that fits instead of trying the
  // first one alone.
  const std::vector<MinisignPublicKey> trusted = {MakeTestKey().pub, key.pub};
  const PackageCheck check = CheckPackage(bytes, trusted);
  // Must be ASSERT: the next line reads check.package, which is empty when there is a problem.
  ASSERT_EQ(check.problem, PackageProblem::kNone) << check.detail;
  const CheckedPackage& p = *check.package;
  EXPECT_EQ(p.keyId, key.pub.id);
  EXPECT_EQ(p.manifest.sequence, 7u);
  EXPECT_EQ(p.manifestSha256.size(), 64u);
  ASSERT_NE(p.ImageFor(PackageCpu::kUi), nullptr);
  EXPECT_EQ(std::vector<std::uint8_t>(p.ImageFor(PackageCpu::kUi)->bytes.begin(),
                                      p.ImageFor(PackageCpu::kUi)->bytes.end()),
            kUi);
  EXPECT_TRUE(IsPackageFile("x.bin", bytes)) << "a package is known by its first bytes";
  // No bytes at all, so the name decides, and its capitals show that case does not matter.
  EXPECT_TRUE(IsPackageFile("X.VFW", {})) << "and by its name";
  EXPECT_FALSE(IsPackageFile("x.bin", kDsp));
}

// One way to spoil a good package and the problem it must give. The change is a plain function
// pointer, so its lambda can capture nothing and works through the parts and key it is handed.
struct Breakage {
  const char* name;
  void (*apply)(PackageParts& parts, TestKey& key);
  PackageProblem problem;
  bool rebuild = true;  // false: apply changed the archive itself
};

class PackageRefusals : public ::testing::TestWithParam<Breakage> {};

TEST_P(PackageRefusals, IsRefused) {
  TestKey key = MakeTestKey();
  // The manifest and signature are made here from intact images. What apply changes afterwards is
  // not signed again, so a spoiled image meets a manifest that still describes the good one.
  PackageParts parts(SimPackInput(kDsp, kUi), key);
  GetParam().apply(parts, key);
  const std::vector<MinisignPublicKey> trusted = {key.pub};
  const PackageCheck check = CheckPackage(parts.Build(), trusted);
  EXPECT_EQ(check.problem, GetParam().problem) << check.detail;
  EXPECT_FALSE(check.detail.empty());
  EXPECT_FALSE(check.package.has_value());
}

// ImageByteChanged keeps the length, so the checksum has to catch it. ImageCutShort breaks the
// checksum as well, and kImageSize shows that the size is compared first. ImageMissing leaves the
// manifest naming an image the archive lacks.
INSTANTIATE_TEST_SUITE_P(
    Packages, PackageRefusals,
    ::testing::Values(
        Breakage{"ImageByteChanged",
                 [](PackageParts& p, TestKey&) { p.input.images[0].bytes[5] ^= 1; },
                 PackageProblem::kImageChecksum},
        Breakage{"ImageCutShort",
                 [](PackageParts& p, TestKey&) { p.input.images[1].bytes.pop_back(); },
                 PackageProblem::kImageSize},
        Breakage{"ManifestChangedAfterSigning",
                 [](PackageParts& p, TestKey&) {
                   // Five characters for five, quotes included: the manifest stays well-formed
                   // JSON, and the signature is what no longer fits.
                   p.manifest.replace(p.manifest.find("\"0.1\""), 5, "\"9.9\"");
                 },
                 PackageProblem::kBadSignature},
        Breakage{"TrustedCommentChanged",
                 [](PackageParts& p, TestKey&) {
                   p.signature.replace(p.signature.find("release 7"), 9, "release 8");
                 },
                 PackageProblem::kBadSignature},
        Breakage{"UnknownKey",
                 [](PackageParts& p, TestKey&) {
                   // A sound signature over the same content, by a key whose id is not in the
                   // trusted list.
                   p.signature = PackageParts(p.input, MakeTestKey()).signature;
                 },
                 PackageProblem::kUntrustedKey},
        Breakage{"ForgedKeyId",
                 [](PackageParts& p, TestKey& key) {
                   TestKey other = MakeTestKey();
                   // The id must be replaced before PackageParts signs. The lookup by id then
                   // finds the trusted key, and verifying with it fails, hence kBadSignature and
                   // not kUntrustedKey.
                   other.secret.id = key.secret.id;
                   p.signature = PackageParts(p.input, other).signature;
                 },
                 PackageProblem::kBadSignature},
        Breakage{"SignatureNotBase64",
                 [](PackageParts& p, TestKey&) {
                   // Hits the start of the second line, the base64 of the signature, and leaves
                   // the line count as it was.
                   p.signature.replace(p.signature.find('\n') + 1, 2, "!!");
                 },
                 PackageProblem::kSignatureFile},
        Breakage{"NoSignature", [](PackageParts& p, TestKey&) { p.signature.clear(); },
                 PackageProblem::kSignatureFile},
        Breakage{"ImageMissing", [](PackageParts& p, TestKey&) { p.input.images.pop_back(); },
                 PackageProblem::kMembers}),
    param_names::ByName());

TEST(Package, ContainerProblemsAreNotPackages) {
  const TestKey key = MakeTestKey();
  const std::vector<MinisignPublicKey> trusted = {key.pub};
  const std::vector<std::uint8_t> whole = PackSigned(SimPackInput(kDsp, {}), key.secret).value();
  // Takes off the two end blocks, 1024 bytes, and one more block of 512, so the last member's data
  // is incomplete.
  const std::vector<std::uint8_t> bytes(whole.begin(), whole.end() - 1024 - 512);
  EXPECT_EQ(CheckPackage(bytes, trusted).problem, PackageProblem::kNotPackage) << "cut short";
  // The manifest member holds image bytes, not JSON; the absent signature has to be noticed before
  // anything parses it.
  const std::vector<std::uint8_t> unsigned_ = WriteUstar({{"manifest.json", kDsp}});
  EXPECT_EQ(CheckPackage(unsigned_, trusted).problem, PackageProblem::kNotPackage)
      << "no signature";
  PackageParts parts(SimPackInput(kDsp, {}), key);
  // The first three members form a good package with a valid signature, so extra.bin is the sole
  // ground for refusal.
  std::vector<TarMember> members = {{kManifestMember, TextBytes(parts.manifest)},
                                    {kSignatureMember, TextBytes(parts.signature)},
                                    {"dsp.bin", kDsp},
                                    {"extra.bin", kDsp}};
  EXPECT_EQ(CheckPackage(WriteUstar(members), trusted).problem, PackageProblem::kMembers)
      << "a member the manifest does not name";
}

}  // namespace
