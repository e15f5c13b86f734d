// Base64 against RFC 4648's vectors both ways, and the texts the strict
// decoder must refuse.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/Base64.h"
#include "tests/support/ParamNames.h"

namespace {

using param_names::PrintTo;

// Runs two tables through the codec: vectors that must match exactly in both directions, and
// malformed texts for which Base64Decode must return an empty optional.
struct Vector {
  const char* name;
  std::string data;
  std::string text;
};

class Base64Vectors : public ::testing::TestWithParam<Vector> {};

TEST_P(Base64Vectors, EncodesAndDecodes) {
  const std::vector<std::uint8_t> data(GetParam().data.begin(), GetParam().data.end());
  EXPECT_EQ(Base64Encode(data), GetParam().text);
  // An empty optional is unequal to any vector, so a refusal fails here. The empty text must
  // therefore decode to an empty vector, not to no result.
  EXPECT_EQ(Base64Decode(GetParam().text), data);
}

// HighBytes passes its length because of the zero byte. FF FE 00 splits into the six-bit values
// 63, 63, 56 and 0, which gives "//4A".
INSTANTIATE_TEST_SUITE_P(
    Rfc4648, Base64Vectors,
    ::testing::Values(Vector{"Empty", "", ""}, Vector{"F", "f", "Zg=="}, Vector{"Fo", "fo", "Zm8="},
                      Vector{"Foo", "foo", "Zm9v"}, Vector{"Foob", "foob", "Zm9vYg=="},
                      Vector{"Fooba", "fooba", "Zm9vYmE="}, Vector{"Foobar", "foobar", "Zm9vYmFy"},
                      Vector{"HighBytes", std::string("\xff\xfe\x00", 3), "//4A"}),
    param_names::ByName());

struct Refused {
  const char* name;
  std::string text;
};

class Base64Refusals : public ::testing::TestWithParam<Refused> {};

TEST_P(Base64Refusals, IsNotBase64) {
  EXPECT_FALSE(Base64Decode(GetParam().text).has_value());
}

// In "Zh==" the h is 33 (100001), whose low four bits belong to no byte and must be zero; "Zg=="
// with 32 is the valid form.
INSTANTIATE_TEST_SUITE_P(
    Strict, Base64Refusals,
    ::testing::Values(Refused{"NotMultipleOfFour", "Zm9"}, Refused{"MissingPadding", "Zg"},
                      Refused{"PaddingInTheMiddle", "Zg==Zm9v"}, Refused{"PadThenLetter", "Zm=v"},
                      Refused{"Blank", "Zm9 "}, Refused{"LineBreak", "Zm9v\nZm9v"},
                      Refused{"UrlAlphabet", "-_-_"}, Refused{"NonZeroUnusedBits", "Zh=="},
                      Refused{"NonZeroUnusedBitsOnePad", "Zm9="}, Refused{"ThreePads", "Z==="},
                      Refused{"Nul", std::string("Zm9\0", 4)}),
    param_names::ByName());

}  // namespace
