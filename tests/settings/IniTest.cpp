// CIni over the build's profile-string functions: the shared case tables, and the
// behaviours around paths, null texts and writes that keep what they do not touch.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "settings/Ini.h"
#include "tests/settings/IniCases.h"
#include "tests/settings/TempFolder.h"

namespace {

const char* const kFileName = "VelaManager.ini";

// googletest accepts only letters, digits and underscores in these names and wants them unique
// within a table, so the case names must keep to that.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Gives each test its own folder and a CIni that already points at a file there. The file itself
// does not exist until a test writes it, directly or through ini_.
class IniFile : public testing::Test {
 protected:
  void SetUp() override {
    path_ = folder_.PathOf(kFileName);
    ini_.SetPath(path_.c_str());
  }
  // nullopt leaves the file missing, while an empty string creates an empty file; the tables have
  // rows for both.
  void Prepare(const std::optional<std::string>& file) {
    if (file) WriteFileBytes(path_, *file);
  }

  TempFolder folder_;
  std::string path_;
  CIni ini_;
};

// IniFile already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class ReadIntegerTable : public IniFile, public testing::WithParamInterface<ReadIntegerCase> {};

// The comparison after the read covers the missing file too: ReadFileBytes then has to give
// nullopt, which equals the row's file.
TEST_P(ReadIntegerTable, ReadsTheValue) {
  const ReadIntegerCase& c = GetParam();
  Prepare(c.file);
  EXPECT_EQ(ini_.ReadInteger(c.section, c.key, c.def, c.radix), c.expected);
  // Reading never creates or changes the file.
  EXPECT_EQ(ReadFileBytes(path_), c.file);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadIntegerTable, testing::ValuesIn(ReadIntegerCases()),
                         CaseName<ReadIntegerCase>);

class ReadStringTable : public IniFile, public testing::WithParamInterface<ReadStringCase> {};

// For len 2 the buffer has four bytes: two of text, the terminator and the guard "#". For len 0 it
// still has room for the terminator, so the text must come out empty.
TEST_P(ReadStringTable, CopiesAtMostLenAndReturnsTheFullLength) {
  const ReadStringCase& c = GetParam();
  Prepare(c.file);
  // One guard byte past the len + 1 bytes the caller owns must stay untouched.
  std::vector<char> buffer(static_cast<std::size_t>(c.len) + 2, '#');
  EXPECT_EQ(ini_.ReadString(c.section, c.key, buffer.data(), c.len, c.def), c.expectedLength);
  EXPECT_EQ(std::string(buffer.data()), c.expectedText);
  EXPECT_EQ(buffer.back(), '#');
  // Without a buffer only the length is returned.
  EXPECT_EQ(ini_.ReadString(c.section, c.key, nullptr, c.len, c.def), c.expectedLength);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadStringTable, testing::ValuesIn(ReadStringCases()),
                         CaseName<ReadStringCase>);

class WriteIntegerTable : public IniFile, public testing::WithParamInterface<WriteIntegerCase> {};

// Starts without a file, so the write has to create it. The longest text is 32 binary digits, well
// within the 79 characters read back.
TEST_P(WriteIntegerTable, WritesTheTextAndReadsItBack) {
  const WriteIntegerCase& c = GetParam();
  EXPECT_NE(ini_.WriteInteger("StartUp", "Left", c.value, c.radix), 0);
  char text[80] = {};
  EXPECT_EQ(ini_.ReadString("StartUp", "Left", text, 79, nullptr),
            static_cast<int>(c.expectedText.size()));
  EXPECT_EQ(std::string(text), c.expectedText);
  // The default 12345 is not a value in the table, so a key that was lost or not found cannot pass
  // as a correct read.
  EXPECT_EQ(ini_.ReadInteger("StartUp", "Left", 12345, c.radix), c.value);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteIntegerTable, testing::ValuesIn(WriteIntegerCases()),
                         CaseName<WriteIntegerCase>);

// The second write meets a file that already has the section and must add Top beside Left; reading
// both afterwards shows that neither write dropped the other.
TEST_F(IniFile, WriteIntegerCreatesTheFileSectionAndKey) {
  ASSERT_FALSE(std::filesystem::exists(path_));
  EXPECT_NE(ini_.WriteInteger("StartUp", "Left", 321, 10), 0);
  EXPECT_NE(ini_.WriteInteger("StartUp", "Top", -45, 10), 0);
  EXPECT_TRUE(std::filesystem::exists(path_));
  EXPECT_EQ(ini_.ReadInteger("StartUp", "Left", 100, 10), 321);
  EXPECT_EQ(ini_.ReadInteger("StartUp", "Top", 100, 10), -45);
}

// Goes through read, write and read as text, so a minus sign lost at either step shows.
TEST_F(IniFile, NegativePositionRoundTrips) {
  WriteFileBytes(path_, "[StartUp]\r\nLeft=-1200\r\nTop=80\r\n");
  const int left = ini_.ReadInteger("StartUp", "Left", 100, 10);
  ASSERT_EQ(left, -1200);
  EXPECT_NE(ini_.WriteInteger("StartUp", "Left", left, 10), 0);
  char text[65] = {};
  ini_.ReadString("StartUp", "Left", text, 64, nullptr);
  EXPECT_STREQ(text, "-1200");
  EXPECT_EQ(ini_.ReadInteger("StartUp", "Top", 100, 10), 80);
}

// Left also stands in [Other] and Top also in [Last], so a write that ignored section bounds would
// change the wrong line. The reads after it check the neighbours on both sides.
TEST_F(IniFile, WriteReplacesTheValueAndKeepsTheRest) {
  WriteFileBytes(path_,
                 "; kept\r\n[Other]\r\nLeft=1\r\nName=x y\r\n[StartUp]\r\nLeft=2\r\nTop=3\r\n"
                 "[Last]\r\nTop=4\r\n");
  EXPECT_NE(ini_.WriteInteger("StartUp", "Left", 99, 10), 0);
  EXPECT_EQ(ini_.ReadInteger("StartUp", "Left", 100, 10), 99);
  EXPECT_EQ(ini_.ReadInteger("StartUp", "Top", 100, 10), 3);
  EXPECT_EQ(ini_.ReadInteger("Other", "Left", 100, 10), 1);
  EXPECT_EQ(ini_.ReadInteger("Last", "Top", 100, 10), 4);
  char text[65] = {};
  ini_.ReadString("Other", "Name", text, 64, nullptr);
  EXPECT_STREQ(text, "x y");
}

TEST_F(IniFile, WriteFindsSectionAndKeyIgnoringCase) {
  WriteFileBytes(path_, "[startup]\r\nleft=1\r\n");
  EXPECT_NE(ini_.WriteInteger("StartUp", "Left", 2, 10), 0);
  EXPECT_EQ(ini_.ReadInteger("STARTUP", "LEFT", 100, 10), 2);
  // Replaced in place: the file did not gain a second section.
  const std::string after = ReadFileBytes(path_).value_or("");
  // This search minds case, and the file began with "[startup]". Finding "[StartUp]" would mean
  // that the write had added a section of its own.
  EXPECT_EQ(after.find("[StartUp]"), std::string::npos) << after;
}

TEST_F(IniFile, NullValueWritesAnEmptyValueAndKeepsTheKey) {
  WriteFileBytes(path_, "[StartUp]\r\nLeft=5\r\n");
  EXPECT_NE(ini_.WriteString("StartUp", "Left", nullptr), 0);
  char text[65] = "junk";
  // A deleted key would read as the default; an empty value reads as "".
  EXPECT_EQ(ini_.ReadString("StartUp", "Left", text, 64, "dflt"), 0);
  EXPECT_STREQ(text, "");
  // The integer read treats the empty value as no value and gives the default, although the string
  // read above finds the key.
  EXPECT_EQ(ini_.ReadInteger("StartUp", "Left", 100, 10), 100);
}

// The calls must fail before a file is created, hence the check that none exists.
TEST_F(IniFile, NullSectionOrKeyWritesNothing) {
  EXPECT_EQ(ini_.WriteString(nullptr, "Left", "1"), 0);
  EXPECT_EQ(ini_.WriteString("StartUp", nullptr, "1"), 0);
  EXPECT_EQ(ini_.WriteInteger(nullptr, "Left", 1, 10), 0);
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// Seven X and the terminator fill the array. With a null section and a null default there is
// nothing to copy, yet the old text must not remain.
TEST_F(IniFile, ReadStringEmptiesTheBufferFirst) {
  char text[8] = "XXXXXXX";
  EXPECT_EQ(ini_.ReadString(nullptr, "Left", text, 7, nullptr), 0);
  EXPECT_STREQ(text, "");
}

TEST(IniPath, NewObjectHoldsNoPath) {
  CIni ini;
  EXPECT_EQ(ini.Path(), nullptr);
}

// A null path has two effects: here, with no path held yet, Path stays null; once a path is held,
// null turns it into an empty string, as NullEmptiesAHeldPath shows.
TEST(IniPath, NullOnANewObjectChangesNothing) {
  CIni ini;
  ini.SetPath(nullptr);
  EXPECT_EQ(ini.Path(), nullptr);
}

TEST(IniPath, HoldsAPrivateCopy) {
  CIni ini;
  char path[] = "/some/folder/VelaManager.ini";
  ini.SetPath(path);
  // Overwrites the caller's array in place; "changed" is shorter than the path, so it fits. A CIni
  // that had kept the pointer would now show the new text.
  std::strcpy(path, "changed");
  EXPECT_STREQ(ini.Path(), "/some/folder/VelaManager.ini");
  ini.SetPath("second");
  EXPECT_STREQ(ini.Path(), "second");
}

TEST(IniPath, NullEmptiesAHeldPath) {
  TempFolder folder;
  const std::string path = folder.PathOf(kFileName);
  const std::string before = "[StartUp]\r\nLeft=5\r\n";
  WriteFileBytes(path, before);
  CIni ini;
  ini.SetPath(path.c_str());
  // Proves first that the path works, so that the default read later can only come from emptying
  // it.
  ASSERT_EQ(ini.ReadInteger("StartUp", "Left", 100, 10), 5);

  ini.SetPath(nullptr);
  ASSERT_NE(ini.Path(), nullptr);
  EXPECT_STREQ(ini.Path(), "");
  // The emptied path reaches no file: reads give defaults, writes fail, the old file
  // stays as it was.
  EXPECT_EQ(ini.ReadInteger("StartUp", "Left", 100, 10), 100);
  EXPECT_EQ(ini.WriteInteger("StartUp", "Left", 7, 10), 0);
  EXPECT_EQ(ReadFileBytes(path), before);

  // The same object can be pointed at the file again, and the 5 it reads is the value from before
  // the failed write.
  ini.SetPath(path.c_str());
  EXPECT_EQ(ini.ReadInteger("StartUp", "Left", 100, 10), 5);
}

// Having no path acts like a missing file on reading: the default is still copied and its length,
// 1, returned. Writing fails with 0.
TEST(IniPath, WithoutAPathNothingIsRead) {
  CIni ini;
  EXPECT_EQ(ini.ReadInteger("StartUp", "Left", 100, 10), 100);
  EXPECT_EQ(ini.WriteInteger("StartUp", "Left", 1, 10), 0);
  char text[8] = "XXXXXXX";
  EXPECT_EQ(ini.ReadString("StartUp", "Left", text, 7, "d"), 1);
  EXPECT_STREQ(text, "d");
}

// A write creates a missing file but not a missing folder. It uses a CIni of its own because the
// fixture's path lies in a folder that exists.
TEST_F(IniFile, WriteIntoAMissingFolderFails) {
  CIni ini;
  const std::string path = folder_.PathOf("missing-folder/VelaManager.ini");
  ini.SetPath(path.c_str());
  EXPECT_EQ(ini.WriteInteger("StartUp", "Left", 1, 10), 0);
  EXPECT_EQ(ini.ReadInteger("StartUp", "Left", 100, 10), 100);
}

}  // namespace
