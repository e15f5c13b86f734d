// SHA-256 against the published test vectors, fed whole and in pieces that
// straddle the 64-byte block and the padding boundary.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/crypto/Digests.h"
#include "recording/Hex.h"
#include "tests/support/ParamNames.h"

namespace {

using param_names::PrintTo;

// Runs each message and its known digest through the one-call helper and through the incremental
// hash, then checks the hexadecimal conversion that the incremental comparison depends on. Both
// hash tests share one table, so a new vector is tried whole and at every piece size.
struct Vector {
  const char* name;
  std::string message;
  const char* digest;
};

// Takes the length from the string, so zero bytes inside a message would be kept.
std::vector<std::uint8_t> Bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

class Sha256Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(Sha256Vectors, WholeMessage) {
  EXPECT_EQ(Sha256Hex(Bytes(GetParam().message)), GetParam().digest);
}

TEST_P(Sha256Vectors, InPiecesOfEverySize) {
  const std::vector<std::uint8_t> message = Bytes(GetParam().message);
  // Padding adds one byte and an 8-byte length: 55 bytes fill a 64-byte block exactly (55 + 1 +
  // 8), while 56 need another block.
  for (std::size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 1000u}) {
    // A new hash for each piece size, so no state carries over. For the empty message the loop
    // below never runs and Finish is called without any Update.
    Sha256 hash;
    for (std::size_t at = 0; at < message.size(); at += piece) {
      // The last piece may be shorter: 56 bytes in pieces of 55 give 55 and then 1.
      hash.Update(std::span(message).subspan(at, std::min(piece, message.size() - at)));
    }
    EXPECT_EQ(ToHex(hash.Finish()), GetParam().digest) << "pieces of " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fips180, Sha256Vectors,
    ::testing::Values(
        Vector{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        Vector{"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        Vector{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
               "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        Vector{"FourTwoBlocks",
               "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklm"
               "nopqrlmnopqrsmnopqrstnopqrstu",
               "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        Vector{"MillionA", std::string(1000000, 'a'),
               "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        Vector{"FiftyFiveBytes", std::string(55, 'x'),
               "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"}),
    [](const auto& info) { return std::string(info.param.name); });

// Upper and lower case are both read, but lower case is written. Empty text is a valid empty
// result, unlike an odd digit count or a sign, which give no value.
TEST(Hex, RoundTripsAndRefusesWhatIsNotHex) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x7f, 0x80, 0xff, 0x0a};
  EXPECT_EQ(ToHex(bytes), "007f80ff0a");
  EXPECT_EQ(FromHex("007F80ff0A"), bytes);
  EXPECT_EQ(FromHex(""), std::vector<std::uint8_t>{});
  EXPECT_FALSE(FromHex("abc"));
  EXPECT_FALSE(FromHex("0g"));
  EXPECT_FALSE(FromHex("-1"));
}

}  // namespace
