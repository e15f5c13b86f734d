// minisign's files read and written here: a signature made here verifies here,
// and every change to what it covers (data, trusted comment, key id, key) fails
// it; files that are not keys or signatures are refused with a reason.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/Base64.h"
#include "firmware/Minisign.h"
#include "platform/crypto/Scrypt.h"
#include "tests/support/PackageMaker.h"
#include "tests/support/ParamNames.h"

namespace {

using param_names::PrintTo;

const std::vector<std::uint8_t> kData = {'f', 'i', 'r', 'm', 'w', 'a', 'r', 'e'};

// Signs and then parses the resulting file, so tests that use it cover the written form too.
// ASSERT macros need a function returning void; here a failure is recorded with EXPECT and an
// empty signature is returned, so the caller runs on without a crash.
MinisignSignature SignedData(const TestKey& key, const std::string& comment = "release 7") {
  const std::optional<std::string> file = MinisignSign(key.secret, kData, comment);
  EXPECT_TRUE(file.has_value());
  std::string error;
  const std::optional<MinisignSignature> s = ParseMinisignSignature(file.value_or(""), error);
  EXPECT_TRUE(s.has_value()) << error;
  return s.value_or(MinisignSignature{});
}

TEST(Minisign, SignatureMadeHereVerifies) {
  const TestKey key = MakeTestKey();
  const MinisignSignature s = SignedData(key);
  // Prehashed means that the signature covers the BLAKE2b hash of the data instead of the data
  // itself, minisign's "ED" form.
  EXPECT_TRUE(s.prehashed);
  EXPECT_EQ(s.trustedComment, "release 7");
  EXPECT_TRUE(MinisignVerify(key.pub, s, kData));
}

// Each part is changed in its own copy, mostly by a single bit, while everything else stays good,
// so every refusal is due to that part alone.
TEST(Minisign, EveryChangeToWhatItCoversFailsIt) {
  const TestKey key = MakeTestKey();
  const MinisignSignature good = SignedData(key);
  std::vector<std::uint8_t> data = kData;
  data[3] ^= 1;
  EXPECT_FALSE(MinisignVerify(key.pub, good, data)) << "data changed";
  MinisignSignature comment = good;
  // The signature over the data does not cover this comment; the global signature does, being made
  // over the signature and the trusted comment together.
  comment.trustedComment = "release 8";
  EXPECT_FALSE(MinisignVerify(key.pub, comment, kData)) << "trusted comment changed";
  MinisignSignature signature = good;
  signature.signature[10] ^= 1;
  EXPECT_FALSE(MinisignVerify(key.pub, signature, kData)) << "signature changed";
  MinisignSignature global = good;
  global.globalSignature[0] ^= 1;
  EXPECT_FALSE(MinisignVerify(key.pub, global, kData)) << "global signature changed";
  // Another key that claims the signer's id.
  TestKey other = MakeTestKey();
  // With equal ids a comparison of ids cannot refuse the key, so the signature check itself has
  // to.
  other.pub.id = key.pub.id;
  EXPECT_FALSE(MinisignVerify(other.pub, good, kData)) << "another key";
  MinisignPublicKey wrongId = key.pub;
  // The reverse case: the key bytes are right and would verify, but the id differs from the one in
  // the signature, and that is enough to refuse.
  wrongId.id[0] ^= 1;
  EXPECT_FALSE(MinisignVerify(wrongId, good, kData)) << "another key id";
}

TEST(Minisign, PublicKeyFileReadsBack) {
  const TestKey key = MakeTestKey();
  const std::string file = MinisignPublicKeyFile(key.pub);
  std::string error;
  const std::optional<MinisignPublicKey> read = ParseMinisignPublicKey(file, error);
  ASSERT_TRUE(read.has_value()) << error;
  EXPECT_EQ(read->id, key.pub.id);
  EXPECT_EQ(read->key, key.pub.key);
  // The base64 line alone, as `minisign -P` takes a key.
  const std::string line = file.substr(file.find('\n') + 1);
  EXPECT_TRUE(ParseMinisignPublicKey(line, error).has_value()) << error;
}

TEST(Minisign, KeyIdPrintsAsMinisignPrintsIt) {
  // The id is stored with its lowest byte first and printed as one number, so the last byte, EF,
  // leads the text and the first, 2C, ends it.
  const MinisignKeyId id = {0x2C, 0x33, 0xFA, 0xAA, 0x3C, 0x58, 0xF0, 0xEF};
  EXPECT_EQ(KeyIdText(id), "EFF0583CAAFA332C");
}

// The trusted comment takes up one line of a four-line file. A line break inside it would push the
// global signature out of its place, so signing is refused.
TEST(Minisign, CommentWithLineBreakIsNotSigned) {
  const TestKey key = MakeTestKey();
  EXPECT_FALSE(MinisignSign(key.secret, kData, "one\ntwo").has_value());
}

// Shared by the signature and public key tables: a test name, the file's text and the exact reason
// expected.
struct BadFile {
  const char* name;
  std::string text;
  std::string error;
};

std::string Line(std::vector<std::uint8_t> bytes) {
  return Base64Encode(bytes);
}

// line1 and line3 are counted from zero: the signature follows the untrusted comment, and the
// global signature follows the trusted one.
std::string SignatureFile(const std::string& line1, const std::string& line3) {
  return "untrusted comment: x\n" + line1 + "\ntrusted comment: y\n" + line3 + "\n";
}

// 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature. The first two here
// are "EE", no known algorithm, so the case that uses it also shows that the file's shape is
// checked before its contents.
const std::string kSig74 = Line(std::vector<std::uint8_t>(74, 0x45));
const std::string kSig64 = Line(std::vector<std::uint8_t>(64, 1));

class SignatureRefusals : public ::testing::TestWithParam<BadFile> {};

TEST_P(SignatureRefusals, IsRefusedWithReason) {
  std::string error;
  EXPECT_FALSE(ParseMinisignSignature(GetParam().text, error).has_value());
  EXPECT_EQ(error, GetParam().error);
}

// A signature line of the right length with a chosen algorithm mark; the key id and signature stay
// zero, which parsing does not mind.
std::vector<std::uint8_t> SignatureBytes(char a, char b) {
  std::vector<std::uint8_t> bytes(74, 0);
  bytes[0] = static_cast<std::uint8_t>(a);
  bytes[1] = static_cast<std::uint8_t>(b);
  return bytes;
}

// "ShortSignature" has 73 zero bytes, so neither its length nor its algorithm is right, and the
// length is what gets reported. "LongGlobal" has a well-formed first signature, which leaves the
// 65-byte global one as the only fault. "FifthLine" adds a line to a file that is otherwise well
// formed.
INSTANTIATE_TEST_SUITE_P(
    Files, SignatureRefusals,
    ::testing::Values(
        BadFile{"Empty", "", "not a minisign signature"},
        BadFile{"ThreeLines", "untrusted comment: x\nAAAA\ntrusted comment: y\n",
                "not a minisign signature"},
        BadFile{"NoTrustedComment", "untrusted comment: x\n" + kSig74 + "\ncomment: y\n" + kSig64,
                "not a minisign signature"},
        BadFile{"NotBase64", SignatureFile("not base64!", kSig64), "not base64"},
        BadFile{"ShortSignature", SignatureFile(Line(std::vector<std::uint8_t>(73, 0)), kSig64),
                "wrong length"},
        BadFile{
            "LongGlobal",
            SignatureFile(Line(SignatureBytes('E', 'D')), Line(std::vector<std::uint8_t>(65, 0))),
            "wrong length"},
        BadFile{"OtherAlgorithm", SignatureFile(Line(SignatureBytes('R', 'S')), kSig64),
                "not an Ed25519 signature"},
        BadFile{"FifthLine", SignatureFile(Line(SignatureBytes('E', 'D')), kSig64) + "more\n",
                "not a minisign signature"},
        BadFile{"Huge", std::string(100000, 'A'), "not a minisign signature"}),
    param_names::ByName());

class PublicKeyRefusals : public ::testing::TestWithParam<BadFile> {};

TEST_P(PublicKeyRefusals, IsRefusedWithReason) {
  std::string error;
  EXPECT_FALSE(ParseMinisignPublicKey(GetParam().text, error).has_value());
  EXPECT_EQ(error, GetParam().error);
}

// 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. Other sizes make keys
// that are too short, or as long as a secret key.
std::vector<std::uint8_t> KeyBytes(char a, char b, std::size_t size = 42) {
  std::vector<std::uint8_t> bytes(size, 0);
  bytes[0] = static_cast<std::uint8_t>(a);
  bytes[1] = static_cast<std::uint8_t>(b);
  return bytes;
}

// 158 bytes is the length of a secret key, so that mistake gets a message of its own where 41
// bytes only give "wrong length". With two byte-order marks just one is skipped; the other stays
// in front of "untrusted comment:", and the line no longer counts as a comment.
INSTANTIATE_TEST_SUITE_P(
    Files, PublicKeyRefusals,
    ::testing::Values(
        BadFile{"Empty", "", "not a minisign public key"},
        BadFile{"CommentOnly", "untrusted comment: x\n", "not a minisign public key"},
        BadFile{"TwoKeys",
                "untrusted comment: x\n" + Line(KeyBytes('E', 'd')) + "\n" +
                    Line(KeyBytes('E', 'd')) + "\n",
                "not a minisign public key"},
        BadFile{"NotBase64", "untrusted comment: x\n$$$$\n", "not base64"},
        BadFile{"Short", "untrusted comment: x\n" + Line(KeyBytes('E', 'd', 41)), "wrong length"},
        BadFile{"OtherAlgorithm", Line(KeyBytes('R', 'W')), "not an Ed25519 key"},
        BadFile{"SecretKeyGiven", "untrusted comment: x\n" + Line(KeyBytes('E', 'd', 158)),
                "a minisign secret key, not a public key (give its public key, the .pub file)"},
        BadFile{"ByteOrderMarkTwice",
                "\xEF\xBB\xBF\xEF\xBB\xBFuntrusted comment: x\n" + Line(KeyBytes('E', 'd')),
                "not a minisign public key"}),
    param_names::ByName());

TEST(MinisignSecretKey, DamagedOrForeignFilesAreRefused) {
  std::string error;
  // A public key's 42 bytes offered as a secret key, which has to be 158 long.
  EXPECT_FALSE(
      ParseMinisignSecretKey("untrusted comment: x\n" + Line(KeyBytes('E', 'd', 42)), "", error));
  EXPECT_EQ(error, "wrong length");
  // A secret key whose halves do not belong together.
  std::vector<std::uint8_t> key(158, 0);
  // Bytes 0 and 1 name the signature algorithm, 2 and 3 the key encryption (zero for none), 4 and
  // 5 the checksum. The seed begins at 62 and its public key at 94.
  key[0] = 'E';
  key[1] = 'd';
  key[4] = 'B';
  key[5] = '2';
  key[62] = 1;  // a seed whose public key is not the zeros that follow
  EXPECT_FALSE(ParseMinisignSecretKey("untrusted comment: x\n" + Line(key), "", error));
  EXPECT_EQ(error, "damaged (its halves do not match)");
  // The halves still do not match, but the encryption mark is now unknown and is reported first:
  // under an unknown encryption the halves cannot be read at all.
  key[2] = 'X';
  EXPECT_FALSE(ParseMinisignSecretKey("untrusted comment: x\n" + Line(key), "", error));
  EXPECT_EQ(error, "unknown key encryption");
}

// An encrypted key as minisign lays one out, with small scrypt limits so that
// the test is quick (minisign's own take 1 GiB): the key number, the secret key
// and their checksum XORed with scrypt's output.
std::string EncryptedKeyFile(const TestKey& key, const std::string& password) {
  std::vector<std::uint8_t> d(158, 0);
  d[0] = 'E';
  d[1] = 'd';
  d[2] = 'S';
  d[3] = 'c';
  d[4] = 'B';
  d[5] = '2';
  for (int i = 0; i < 32; ++i) d[6 + i] = static_cast<std::uint8_t>(i * 3 + 1);  // salt
  // The limits are 64-bit numbers with the lowest byte first: 0x80 in byte 1 is 0x8000, or 32768,
  // and 0x01 in byte 3 of the next is 0x01000000, or 16 MiB.
  d[38 + 1] = 0x80;                                                              // ops 32768
  d[46 + 3] = 0x01;                                                              // mem 16 MiB
  std::copy(key.secret.id.begin(), key.secret.id.end(), d.begin() + 54);
  std::copy(key.secret.seed.begin(), key.secret.seed.end(), d.begin() + 62);
  std::copy(key.secret.publicKey.begin(), key.secret.publicKey.end(), d.begin() + 94);
  // The checksum covers the algorithm mark and the 72 bytes of id, seed and public key. It has to
  // be taken before the XOR below, since it is compared with the decrypted key.
  std::vector<std::uint8_t> checked(d.begin(), d.begin() + 2);
  checked.insert(checked.end(), d.begin() + 54, d.begin() + 126);
  const Blake2b256Digest checksum = Blake2b256Of(checked);
  std::copy(checksum.begin(), checksum.end(), d.begin() + 126);
  std::array<std::uint8_t, 104> stream{};
  // libsodium's choice for these limits: N = 2^10, r = 8, p = 1.
  EXPECT_TRUE(ScryptDerive(password, std::span(d).subspan(6, 32), 1024, 1, stream));
  // Covers bytes 54 to 157, which are 8 + 64 + 32 = 104. The salt and limits before them stay
  // readable, as they are needed to derive the same stream again.
  for (std::size_t i = 0; i < stream.size(); ++i) d[54 + i] ^= stream[i];
  return "untrusted comment: minisign encrypted secret key\n" + Base64Encode(d) + "\n";
}

TEST(MinisignSecretKey, EncryptedKeyOpensWithItsPasswordOnly) {
  const TestKey key = MakeTestKey();
  const std::string file = EncryptedKeyFile(key, "correct horse");
  std::string error;
  const std::optional<MinisignSecretKey> opened =
      ParseMinisignSecretKey(file, "correct horse", error);
  ASSERT_TRUE(opened.has_value()) << error;
  EXPECT_EQ(opened->seed, key.secret.seed);
  EXPECT_EQ(opened->id, key.secret.id);
  // A wrong password gives another stream, so the decrypted checksum no longer fits the key. An
  // empty password on an encrypted key gets a different answer, that one is needed, so a caller
  // can tell when to ask for it.
  EXPECT_FALSE(ParseMinisignSecretKey(file, "wrong horse", error).has_value());
  EXPECT_EQ(error, "wrong password");
  EXPECT_FALSE(ParseMinisignSecretKey(file, "", error).has_value());
  EXPECT_EQ(error, "encrypted: its password is needed");
}

}  // namespace

namespace {

// An editor on Windows may save the key file with a UTF-8 byte-order mark first.
TEST(PublicKeyFile, AByteOrderMarkBeforeItIsNoPartOfTheKey) {
  MinisignPublicKey key;
  // Made-up bytes are enough, since the key is only written and parsed here and never used to
  // verify.
  key.id = {1, 2, 3, 4, 5, 6, 7, 8};
  key.key.fill(9);
  // The mark is put before both accepted forms: the whole file, where it precedes the comment, and
  // the base64 line alone, where it touches the key text itself.
  for (const std::string& text :
       {"\xEF\xBB\xBF" + MinisignPublicKeyFile(key),
        "\xEF\xBB\xBF" +
            MinisignPublicKeyFile(key).substr(MinisignPublicKeyFile(key).find('\n') + 1)}) {
    std::string error;
    const std::optional<MinisignPublicKey> read = ParseMinisignPublicKey(text, error);
    ASSERT_TRUE(read.has_value()) << error;
    EXPECT_EQ(read->id, key.id);
    EXPECT_EQ(read->key, key.key);
  }
}

}  // namespace
