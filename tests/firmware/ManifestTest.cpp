// The manifest: what the packer writes reads back, builds read in the form the
// identity record shows them, and manifests this program does not know are
// refused with a reason.

#include <gtest/gtest.h>

#include <string>

#include "firmware/Manifest.h"
#include "tests/support/ParamNames.h"

namespace {

using param_names::PrintTo;

// 64 hex digits, the length a SHA-256 digest has as text; the value itself matches no real image.
const std::string kSha(64, 'a');

// Builds a manifest that is accepted as it stands, with only the images object open to
// replacement. Each refusal case spoils one thing in it, so the error can come from that one
// change.
std::string Good(
    const std::string& images = R"({"dsp": {"version": "1.2.3.4 r", "size": 10, "sha256": ")" +
                                std::string(64, 'a') + R"("}})") {
  return R"({"format": 1, "device": "Vela bootloader, ORBIS 2014", "hardware": ["0.2"], "sequence": 3, "images": )" +
         images + "}";
}

TEST(Manifest, WrittenManifestReadsBack) {
  Manifest m;
  m.device = "Vela bootloader, ORBIS 2014";
  m.hardware = {"0.2", "1.0"};
  m.sequence = 12;
  m.notes = "fixes";
  // The two kinds of build: the DSP version carries a letter, here 'd', while the UI version has 0
  // in its place.
  m.images = {{PackageCpu::kDsp, {{1, 2, 3, 4}, 'd'}, 1025, kSha},
              {PackageCpu::kUi, {{2, 0, 1, 7}, 0}, 3, std::string(64, 'b')}};
  std::string error;
  const std::optional<Manifest> read = ParseManifest(ManifestText(m), error);
  // Stops the test here on failure, since the lines below reach through read, which would be
  // empty.
  ASSERT_TRUE(read.has_value()) << error;
  EXPECT_EQ(read->hardware, m.hardware);
  EXPECT_EQ(read->sequence, 12u);
  EXPECT_EQ(read->notes, "fixes");
  ASSERT_EQ(read->images.size(), 2u);
  EXPECT_EQ(read->ImageFor(PackageCpu::kDsp)->version, m.images[0].version);
  EXPECT_EQ(read->ImageFor(PackageCpu::kUi)->sha256, m.images[1].sha256);
}

TEST(Manifest, VersionsInTheRecordsForm) {
  EXPECT_EQ(FirmwareVersionText(*ParseFirmwareVersion("1.2.3.4 d", PackageCpu::kDsp)), "1.2.3.4 d");
  EXPECT_EQ(FirmwareVersionText(*ParseFirmwareVersion("255.0.0.1", PackageCpu::kUi)), "255.0.0.1");
  // In order: no letter, an unknown letter, three numbers instead of four, a number above 255, a
  // leading zero, a trailing space, a sign, and no space before the letter. The parser takes one
  // exact spelling, so a version has a single text form.
  for (const char* bad : {"1.2.3.4", "1.2.3.4 x", "1.2.3 d", "1.2.3.256 r", "01.2.3.4 r",
                          "1.2.3.4 r ", "-1.2.3.4 r", "1.2.3.4d"}) {
    EXPECT_FALSE(ParseFirmwareVersion(bad, PackageCpu::kDsp).has_value()) << bad;
  }
  // The letter that a DSP build must have is refused on a UI build.
  EXPECT_FALSE(ParseFirmwareVersion("2.0.1.7 r", PackageCpu::kUi).has_value());
}

struct Bad {
  const char* name;
  std::string text;
  std::string error;
};

class ManifestRefusals : public ::testing::TestWithParam<Bad> {};

// The reason is compared whole, so rewording a message in the parser means changing the table
// below too.
TEST_P(ManifestRefusals, IsRefusedWithReason) {
  std::string error;
  EXPECT_FALSE(ParseManifest(GetParam().text, error).has_value());
  EXPECT_EQ(error, GetParam().error);
}

// Changes the first occurrence only. The text searched for must be there: otherwise find gives
// npos and replace throws std::out_of_range, so a case cannot silently test the unchanged
// manifest.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// Several cases also fix which check speaks first. "Deep" is an array, yet its nesting is
// reported, not that it is no object. "Huge" holds a valid manifest after 70000 spaces, so its
// size alone refuses it. "NoDevice" renames the key, and the unknown name is reported before the
// missing one. The strings with a NUL byte are given their lengths (8 and 6), because a plain
// literal would end at that byte and the case would test something else.
INSTANTIATE_TEST_SUITE_P(
    Manifests, ManifestRefusals,
    ::testing::Values(
        Bad{"NotJson", "{format: 1}", "the manifest is not JSON"},
        Bad{"Array", "[1]", "the manifest is not a JSON object"},
        Bad{"Deep", std::string(1000, '[') + std::string(1000, ']'),
            "the manifest is nested too deeply"},
        Bad{"Huge", std::string(70000, ' ') + Good(), "the manifest is too large"},
        Bad{"UnknownFormat", Replace(Good(), "\"format\": 1", "\"format\": 2"),
            "format 2 is not known to this program"},
        Bad{"FormatText", Replace(Good(), "\"format\": 1", "\"format\": \"1\""),
            "\"format\" is not a whole number"},
        Bad{"NoDevice", Replace(Good(), "\"device\"", "\"devise\""), "unknown field \"devise\""},
        Bad{"NegativeSequence", Replace(Good(), "\"sequence\": 3", "\"sequence\": -3"),
            "\"sequence\" is not a whole number"},
        Bad{"HardwareNotList", Replace(Good(), "[\"0.2\"]", "\"0.2\""),
            "\"hardware\" is not a list of hardware versions"},
        Bad{"HardwareForm", Replace(Good(), "[\"0.2\"]", "[\"0.02\"]"),
            "\"hardware\" holds an entry that is not \"major.minor\""},
        Bad{"NoImages", Good("{}"), "\"images\" names no image"},
        Bad{"ThirdProcessor", Good(R"({"gpu": {}})"), "unknown field \"gpu\""},
        Bad{"UiVersionWithKind",
            Good(R"({"ui": {"version": "1.2.3.4 r", "size": 1, "sha256": ")" + kSha + "\"}}"),
            "image \"ui\": \"1.2.3.4 r\" is not a build of that processor"},
        Bad{"EmptyImage",
            Good(R"({"dsp": {"version": "1.2.3.4 r", "size": 0, "sha256": ")" + kSha + "\"}}"),
            "image \"dsp\" is empty"},
        Bad{"ShortDigest", Good(R"({"dsp": {"version": "1.2.3.4 r", "size": 1, "sha256": "abc"}})"),
            "image \"dsp\": \"sha256\" is not 64 hex digits"},
        Bad{"SizeText",
            Good(R"({"dsp": {"version": "1.2.3.4 r", "size": "1", "sha256": ")" + kSha + "\"}}"),
            "\"size\" is not a whole number"},
        // What a signer reviews is what is read: nothing hides after the value.
        Bad{"NulThenSecondManifest", Good() + std::string("\0\x1b[2J\x1b[H", 8) + Good(),
            "the manifest holds a NUL byte"},
        Bad{"NulInsideText", Replace(Good(), "ORBIS", std::string("OR\0BIS", 6)),
            "the manifest holds a NUL byte"},
        Bad{"SecondValueAfter", Good() + "\n" + Good(), "the manifest is not JSON"},
        Bad{"TextAfter", Good() + " x", "the manifest is not JSON"},
        Bad{"DuplicateTopKey",
            Replace(Good(), "\"sequence\": 3", "\"device\": \"Other\", \"sequence\": 3"),
            "the manifest has the key \"device\" twice in one object"},
        Bad{"DuplicateImage",
            Good(R"({"dsp": {"version": "1.2.3.4 r", "size": 1, "sha256": ")" + kSha +
                 R"("}, "dsp": {"version": "9.9.9.9 r", "size": 1, "sha256": ")" + kSha + "\"}}"),
            "the manifest has the key \"dsp\" twice in one object"},
        Bad{"DuplicateImageField",
            Good(R"({"dsp": {"version": "1.2.3.4 r", "size": 1, "size": 2, "sha256": ")" + kSha +
                 "\"}}"),
            "the manifest has the key \"size\" twice in one object"}),
    param_names::ByName());

}  // namespace
