// The log as lines, the run record's small helpers, and the files
// it writes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/AppendFile.h"
#include "runlog/LogLines.h"
#include "runlog/RunFacts.h"
#include "tests/support/ImageFiles.h"

namespace {

// The pieces are the log texts in the order they are added; a piece may hold part of a line, or
// several lines.
struct LinesCase {
  const char* name;
  std::vector<std::string> pieces;
  std::vector<std::string> lines;  // each ended line's text
};

// GoogleTest finds this by the argument's type and prints the case's name in place of its raw
// bytes.
void PrintTo(const LinesCase& c, std::ostream* os) {
  *os << c.name;
}

class LogLinesTest : public ::testing::TestWithParam<LinesCase> {};

// One collector takes all pieces of a case, since a line left open by one piece is finished by a
// later one.
TEST_P(LogLinesTest, PutsPiecesTogetherIntoLines) {
  LogLineCollector collector;
  std::vector<std::string> lines;
  std::uint64_t now = 100;
  for (const std::string& piece : GetParam().pieces) {
    // Add hands back just the lines that this piece ended, which may be none or several.
    for (const LogLine& l : collector.Add(piece, now)) lines.push_back(l.text);
    now += 10;
  }
  EXPECT_EQ(lines, GetParam().lines);
}

// In PollDots the three dots of the first piece and the two single ones join into five before
// "Error!". In OpenLineIsNotEnded the second piece has no line end, so its text is never returned.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogLinesTest,
    ::testing::Values(LinesCase{"StepDone",
                                {"Trying to establish connection...", "Done.\r\n"},
                                {"Trying to establish connection...Done."}},
                      LinesCase{"PlainLines",
                                {"---\r\n", "DSP Details:\r\nDev SN:\tA1\r\n"},
                                {"---", "DSP Details:", "Dev SN:\tA1"}},
                      LinesCase{"PollDots",
                                {"Waiting erase completion...", ".", ".", "Error!\r\n"},
                                {"Waiting erase completion.....Error!"}},
                      LinesCase{"OpenLineIsNotEnded", {"---\r\n", "Write firmware..."}, {"---"}},
                      LinesCase{"LineThatStartsInsideAPiece",
                                {"x\r\nSend erase command...", "Done.\r\n"},
                                {"x", "Send erase command...Done."}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogLines, EachLineKeepsTheTimeOfItsFirstPieceAndAnOpenLineCanBeTaken) {
  LogLineCollector collector;
  EXPECT_TRUE(collector.Add("Check file selection...", 5).empty());
  // This piece ends the first line and opens the next. The ended line keeps time 5 from its first
  // piece, and the open one gets 9.
  const std::vector<LogLine> lines = collector.Add("Done.\r\nTrying...", 9);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].atMs, 5u);
  const std::optional<LogLine> open = collector.TakeOpen();
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(open->text, "Trying...");
  EXPECT_EQ(open->atMs, 9u);
  // Taking the open line also removes it, so it cannot be recorded twice.
  EXPECT_FALSE(collector.TakeOpen().has_value());
}

TEST(RunFacts, IsoTimeInUtcWithMilliseconds) {
  EXPECT_EQ(IsoTime(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(IsoTime(1'800'000'000'123), "2027-01-15T08:00:00.123Z");
  // 951,782,400,000 ms is the midnight that begins 29 February 2000. One millisecond less is still
  // the 28th, and one day (86,400,000 ms) more is 1 March, which checks the leap day of a century
  // year divisible by 400.
  EXPECT_EQ(IsoTime(951'782'400'000 - 1), "2000-02-28T23:59:59.999Z");
  EXPECT_EQ(IsoTime(951'782'400'000), "2000-02-29T00:00:00.000Z");
  EXPECT_EQ(IsoTime(951'782'400'000 + 86'400'000), "2000-03-01T00:00:00.000Z");
}

TEST(RunFacts, JsonLineReplacesBytesThatAreNotUtf8) {
  // C3 A9 is a valid two-byte character and stays. FF can never occur in UTF-8, and the second C3
  // lacks its following byte, so each becomes the replacement character EF BF BD, while the space
  // after it survives.
  const std::string line = JsonLine({{"text", std::string("ok \xC3\xA9 bad \xFF\xC3 end")}});
  ASSERT_EQ(line.back(), '\n');
  // The first line end is also the last character, so a record takes up exactly one line.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  const nlohmann::json back = nlohmann::json::parse(line);
  EXPECT_EQ(back.at("text"), "ok \xC3\xA9 bad \xEF\xBF\xBD\xEF\xBF\xBD end");
}

struct HashCase {
  const char* name;
  std::string data;
  const char* sha256;
};

// Keeps the data, up to a million bytes, out of the test output.
void PrintTo(const HashCase& c, std::ostream* os) {
  *os << c.name;
}

class ImageFactsTest : public ::testing::TestWithParam<HashCase> {};

TEST_P(ImageFactsTest, SizeAndSha256OfTheFile) {
  ImageFolder folder;
  const std::string path = folder.Write(
      "x.bin", std::vector<std::uint8_t>(GetParam().data.begin(), GetParam().data.end()));
  const ImageFacts facts = ReadImageFacts(path);
  EXPECT_EQ(facts.path, path);
  // Has to stop the test here, because the next line reads the optional's value.
  ASSERT_TRUE(facts.size.has_value());
  EXPECT_EQ(*facts.size, GetParam().data.size());
  EXPECT_EQ(facts.sha256, GetParam().sha256);
}

// FIPS 180-2 examples, the empty input, and a million 'a' (read in several chunks).
INSTANTIATE_TEST_SUITE_P(
    Vectors, ImageFactsTest,
    ::testing::Values(
        HashCase{"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        HashCase{"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        HashCase{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                 "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        HashCase{"MillionA", std::string(1000000, 'a'),
                 "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The empty hash differs from the hash of an empty file in the vectors above, so a missing file
// cannot be taken for an empty one.
TEST(RunFacts, AFileThatCannotBeReadHasNoSizeAndNoHash) {
  ImageFolder folder;
  const ImageFacts facts = ReadImageFacts(folder.Path("missing.bin").string());
  EXPECT_FALSE(facts.size.has_value());
  EXPECT_EQ(facts.sha256, "");
}

// Each call is given only the path, so the second one has to find the first one's text and write
// after it.
TEST(AppendFile, CreatesThenAppendsAndNeverTruncates) {
  ImageFolder folder;
  const std::string path = folder.Path("log.txt").string();
  ASSERT_TRUE(AppendToFile(path, "one\n").ok);
  ASSERT_TRUE(AppendToFile(path, "two\n").ok);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "one\ntwo\n");
}

TEST(AppendFile, SaysWhyWhenTheFileCannotBeOpened) {
  ImageFolder folder;
  // The parent folder "none" does not exist, and appending must fail instead of creating it.
  const AppendResult result = AppendToFile(folder.Path("none/log.txt").string(), "x\n");
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.reason.empty());
  // Here the path is the folder itself, which exists but cannot be opened for writing as a file.
  const AppendResult folderItself = AppendToFile(folder.Path("").string(), "x\n");
  EXPECT_FALSE(folderItself.ok);
}

}  // namespace
