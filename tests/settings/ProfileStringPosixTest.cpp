// The POSIX profile-string functions: every byte the write does not mean to change
// stays as it was, new lines follow the file's own line end, a write replaces the
// file in one step, and a read never goes past the caller's buffer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <vector>

#include "platform/ProfileString.h"
#include "settings/Ini.h"
#include "tests/settings/IniCases.h"
#include "tests/settings/TempFolder.h"
#include "tests/support/FileCallTrace.h"

namespace {

// One write and the exact file bytes it must leave. A before of nullopt means no file exists,
// while an empty string means a file of zero bytes. The value is also what a read through the same
// section and key must give back.
struct EditCase {
  std::string name;
  std::optional<std::string> before;
  const char* section;
  const char* key;
  const char* value;
  std::string after;
};

void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.name;
}

// The rows fix these rules. A replaced line keeps its own line end and the file's spelling of the
// key but loses the blanks around key and value: "  left =  5  " becomes "left=7". A missing key
// goes after the last non-blank line of the first section with that name, ahead of the blank line
// that parts it from the next section. A last line without a line end stays so when replaced, but
// gets one when something is added after it.
std::vector<EditCase> EditCases() {
  return {
      {"NewFile", std::nullopt, "StartUp", "Left", "7", "[StartUp]\nLeft=7\n"},
      {"EmptyFile", "", "StartUp", "Left", "7", "[StartUp]\nLeft=7\n"},
      {"ReplaceLf", "; mine\n[Other]\n A = 1 \n[StartUp]\nLeft=5\nTop=6\n", "StartUp", "Left", "7",
       "; mine\n[Other]\n A = 1 \n[StartUp]\nLeft=7\nTop=6\n"},
      {"ReplaceCrlf", "; mine\r\n[Other]\r\n A = 1 \r\n[StartUp]\r\nLeft=5\r\nTop=6\r\n", "StartUp",
       "Left", "7", "; mine\r\n[Other]\r\n A = 1 \r\n[StartUp]\r\nLeft=7\r\nTop=6\r\n"},
      {"ReplaceKeepsMixedLineEnds", "[StartUp]\nLeft=5\r\nTop=6\n", "StartUp", "Left", "7",
       "[StartUp]\nLeft=7\r\nTop=6\n"},
      {"ReplaceKeepsKeySpelling", "[startup]\n  left =  5  \n", "StartUp", "Left", "7",
       "[startup]\nleft=7\n"},
      {"ReplaceLastLineWithoutLineEnd", "[StartUp]\nLeft=5", "StartUp", "Left", "-1200",
       "[StartUp]\nLeft=-1200"},
      {"AddKeyAfterTheSectionsLastLine", "[StartUp]\nTop=6\n\n[Other]\nA=1\n", "StartUp", "Left",
       "7", "[StartUp]\nTop=6\nLeft=7\n\n[Other]\nA=1\n"},
      {"AddKeyUsesCrlf", "[StartUp]\r\nTop=6\r\n\r\n[Other]\r\n", "StartUp", "Left", "7",
       "[StartUp]\r\nTop=6\r\nLeft=7\r\n\r\n[Other]\r\n"},
      {"AddKeyToHeaderWithoutLineEnd", "[StartUp]", "StartUp", "Left", "7", "[StartUp]\nLeft=7\n"},
      {"AddSectionAfterLastLineWithoutLineEnd", "[Other]\nA=1", "StartUp", "Left", "7",
       "[Other]\nA=1\n[StartUp]\nLeft=7\n"},
      {"AddSectionUsesCrlf", "[Other]\r\nA=1", "StartUp", "Left", "7",
       "[Other]\r\nA=1\r\n[StartUp]\r\nLeft=7\r\n"},
      {"CommentIsNoKey", "[StartUp]\n;Left=1\n", "StartUp", "Left", "7",
       "[StartUp]\n;Left=1\nLeft=7\n"},
      {"FirstOfTwoSections", "[StartUp]\nTop=1\n[StartUp]\nLeft=2\n", "StartUp", "Left", "7",
       "[StartUp]\nTop=1\nLeft=7\n[StartUp]\nLeft=2\n"},
      {"FirstOfTwoKeys", "[StartUp]\nLeft=1\nLeft=2\n", "StartUp", "Left", "7",
       "[StartUp]\nLeft=7\nLeft=2\n"},
      {"EmptyValue", "[StartUp]\nLeft=5\n", "StartUp", "Left", "", "[StartUp]\nLeft=\n"},
      {"KeyWithBlanksWritesTheTrimmedName", "[StartUp]\nTop=6\n", "StartUp", " Left\t", "7",
       "[StartUp]\nTop=6\nLeft=7\n"},
      {"KeyWithBlanksReplacesTheLine", "[StartUp]\nLeft=5\n", "StartUp", " Left ", "7",
       "[StartUp]\nLeft=7\n"},
      {"SectionWithBlanksWritesTheTrimmedName", std::nullopt, " StartUp ", "Left", "7",
       "[StartUp]\nLeft=7\n"},
      {"QuotedValueReplaced", "[StartUp]\nLeft=\"5\"\n", "StartUp", "Left", "7",
       "[StartUp]\nLeft=7\n"},
  };
}

// googletest builds a new fixture object for each row, so rows share no folder and the count of
// entries at the end sees just what this one write left.
class EditTable : public testing::TestWithParam<EditCase> {
 protected:
  TempFolder folder_;
};

TEST_P(EditTable, ChangesOnlyTheKeysLine) {
  const EditCase& c = GetParam();
  const std::string path = folder_.PathOf("VelaManager.ini");
  // With nullopt nothing is created, so the write itself has to make the file.
  if (c.before) WriteFileBytes(path, *c.before);
  EXPECT_NE(WriteProfileText(c.section, c.key, c.value, path.c_str()), 0);
  EXPECT_EQ(ReadFileBytes(path), c.after);
  // The default "dflt" differs from the values in the table, so a key that is not found shows up
  // even in the EmptyValue row, where the right answer is length 0 and not 4. Rows such as "
  // Left\t" also show that a read trims names the way a write does.
  char value[64] = {};
  EXPECT_EQ(ReadProfileText(c.section, c.key, "dflt", value, sizeof value, path.c_str()),
            std::strlen(c.value));
  EXPECT_STREQ(value, c.value);
  // Nothing is left beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Folder()),
                          std::filesystem::directory_iterator()),
            1);
}

INSTANTIATE_TEST_SUITE_P(Cases, EditTable, testing::ValuesIn(EditCases()),
                         [](const testing::TestParamInfo<EditCase>& info) {
                           // The row's name becomes part of the test name, so it must be unique in
                           // the table and hold only letters, digits and underscores.
                           return info.param.name;
                         });

// The texts are plain pointers because some rows pass null, which a std::string could not hold.
struct RefusedCase {
  std::string name;
  const char* section;
  const char* key;
  const char* value;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedTable : public testing::TestWithParam<RefusedCase> {};

// Texts that would add lines or keys the caller did not ask for are not written.
TEST_P(RefusedTable, LeavesTheFileAsItWas) {
  const RefusedCase& c = GetParam();
  TempFolder folder;
  const std::string path = folder.PathOf("VelaManager.ini");
  // The file already holds the section and key that some rows name, so both a replaced line and an
  // added one would show in the byte comparison.
  const std::string before = "[StartUp]\nLeft=5\n";
  WriteFileBytes(path, before);
  // Zero is the refusal; a write that is accepted returns non-zero.
  EXPECT_EQ(WriteProfileText(c.section, c.key, c.value, path.c_str()), 0);
  EXPECT_EQ(ReadFileBytes(path), before);
}

// Each text would be read back as something else if it were written. The value "1\nX=2" would add
// a key X, the key "Le=ft" would read as key "Le" with value "ft=1", "[A]" would look like a
// header and ";A" like a comment.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedTable,
    testing::Values(RefusedCase{"LineBreakInValue", "StartUp", "Left", "1\nX=2"},
                    RefusedCase{"CarriageReturnInValue", "StartUp", "Left", "1\r"},
                    RefusedCase{"LineBreakInKey", "StartUp", "Le\nft", "1"},
                    RefusedCase{"EqualsInKey", "StartUp", "Le=ft", "1"},
                    RefusedCase{"KeyLooksLikeSection", "StartUp", "[A]", "1"},
                    RefusedCase{"KeyLooksLikeComment", "StartUp", ";A", "1"},
                    RefusedCase{"BracketInSection", "Start]Up", "Left", "1"},
                    RefusedCase{"NullSection", nullptr, "Left", "1"},
                    RefusedCase{"NullKey", "StartUp", nullptr, "1"},
                    RefusedCase{"NullValue", "StartUp", "Left", nullptr}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

// Gives each test its own folder and a settings path in it. The file does not exist until the test
// writes it, so a test can put a link, a FIFO or nothing at that path.
class PosixProfile : public testing::Test {
 protected:
  void SetUp() override { path_ = folder_.PathOf("VelaManager.ini"); }

  // Runs steps in a child process without root rights (as nobody) when the test
  // runs as root, for what only a user's own links may do; true when they did.
  bool WithoutRootRights(const std::function<bool()>& steps) {
    // Without root rights there is nothing to give up, and the steps run in the test process
    // itself.
    if (::geteuid() != 0) return steps();
    // The folder was made by root, so the child could not create, link or rename anything in it
    // until it is opened to all users.
    std::filesystem::permissions(folder_.Folder(), std::filesystem::perms::all);
    // Root rights given up with setuid cannot be taken back, so only a child gives them up and
    // later tests keep theirs. The child leaves through _exit so that it does not run the exit
    // handlers or flush the output buffers it inherited from the test runner.
    const pid_t child = ::fork();
    if (child == 0) {
      // The group goes first, because after setuid the process may no longer change it. The &&
      // chain also keeps the steps from running with root rights when either call fails.
      const bool done = ::setgid(65534) == 0 && ::setuid(65534) == 0 && steps();
      ::_exit(done ? 0 : 1);
    }
    // If the wait fails, -1 stays in place; it does not count as a normal exit, so the result is
    // false.
    int status = -1;
    ::waitpid(child, &status, 0);
    // Only the exit code and the files come back from the child. Variables changed by the steps,
    // or checks that fail inside them, would not reach the test, so the steps report through their
    // return value.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  TempFolder folder_;
  std::string path_;
};

TEST_F(PosixProfile, CutReadReturnsSizeMinusOneAndStaysInTheBuffer) {
  WriteFileBytes(path_, "[StartUp]\nLeft=abcdef\n");
  // The buffer is larger than any size passed with it below and is filled with '#', so a byte
  // written past the stated size is seen without leaving the array.
  char value[8];
  std::memset(value, '#', sizeof value);
  // Size 4 leaves room for three characters and the closing NUL: "abcdef" becomes "abc" and the
  // result is 3.
  EXPECT_EQ(ReadProfileText("StartUp", "Left", "", value, 4, path_.c_str()), 3u);
  EXPECT_STREQ(value, "abc");
  EXPECT_EQ(value[4], '#');

  std::memset(value, '#', sizeof value);
  // A default is cut by the same rule as a value: size 3 gives "xy" and 2.
  EXPECT_EQ(ReadProfileText("StartUp", "Missing", "xyzxyz", value, 3, path_.c_str()), 2u);
  EXPECT_STREQ(value, "xy");
  EXPECT_EQ(value[3], '#');

  std::memset(value, '#', sizeof value);
  // Size 1 has room for the NUL alone.
  EXPECT_EQ(ReadProfileText("StartUp", "Left", "", value, 1, path_.c_str()), 0u);
  EXPECT_EQ(value[0], '\0');
  EXPECT_EQ(value[1], '#');

  std::memset(value, '#', sizeof value);
  // With size 0 not even the NUL may be written, so the first '#' must survive.
  EXPECT_EQ(ReadProfileText("StartUp", "Left", "", value, 0, path_.c_str()), 0u);
  EXPECT_EQ(value[0], '#');
  EXPECT_EQ(ReadProfileText("StartUp", "Left", "", nullptr, 8, path_.c_str()), 0u);
}

TEST_F(PosixProfile, WriteReplacesTheFileInOneStep) {
  WriteFileBytes(path_, "[StartUp]\nLeft=5\n");
  ::chmod(path_.c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  // A reader holding the old file keeps seeing it whole: the new one is renamed over.
  ASSERT_NE(WriteProfileText("StartUp", "Left", "6", path_.c_str()), 0);
  struct stat after {};
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  // The old file and its replacement exist side by side until the rename, so their inode numbers
  // must differ. An equal number would mean the file was changed in place.
  EXPECT_NE(before.st_ino, after.st_ino);
  // The new file has to take over the old one's permissions, or a write would change who can read
  // the settings. The mask drops the file type bits.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFileBytes(path_), "[StartUp]\nLeft=6\n");
}

TEST_F(PosixProfile, SameValueLeavesTheFileAlone) {
  // The blanks around '=' make a needless rewrite visible, as a replaced line would come out as
  // "Left=5".
  WriteFileBytes(path_, "[StartUp]\nLeft = 5\n");
  struct stat before {};
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  // A value that is already there counts as success, although the file is not replaced.
  EXPECT_NE(WriteProfileText("StartUp", "Left", "5", path_.c_str()), 0);
  struct stat after {};
  ASSERT_EQ(::stat(path_.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(ReadFileBytes(path_), "[StartUp]\nLeft = 5\n");
}

// A file too large to be a settings file reads like an empty one and is not rewritten.
TEST_F(PosixProfile, OversizedFileIsLeftAlone) {
  // The start is a valid setting, so reading just the first part of the file would give 5 and not
  // the default.
  std::string big = "[StartUp]\nLeft=5\n";
  big += std::string(17 * 1024 * 1024, 'x');
  WriteFileBytes(path_, big);
  CIni ini;
  ini.SetPath(path_.c_str());
  EXPECT_EQ(ini.ReadInteger("StartUp", "Left", 100, 10), 100);
  EXPECT_EQ(ini.WriteInteger("StartUp", "Left", 7, 10), 0);
  EXPECT_EQ(ReadFileBytes(path_), big);
}

// The limit is on a file larger than 16 MiB: one of exactly that size is still a
// settings file.
TEST_F(PosixProfile, AFileOfExactlySixteenMiBIsReadAndWritten) {
  constexpr std::size_t kLimit = 16 * 1024 * 1024;
  const std::string head = "[StartUp]\nLeft=5\n";
  for (const std::size_t size : {kLimit, kLimit + 1}) {
    SCOPED_TRACE(size);
    // The padding is one long comment line. The head has 17 bytes and the line end one, so size -
    // 18 semicolons bring the file to exactly the wanted size.
    const std::string file = head + std::string(size - head.size() - 1, ';') + "\n";
    WriteFileBytes(path_, file);
    const bool withinLimit = size <= kLimit;
    CIni ini;
    ini.SetPath(path_.c_str());
    EXPECT_EQ(ini.ReadInteger("StartUp", "Left", 100, 10), withinLimit ? 5 : 100);
    EXPECT_EQ(ini.WriteInteger("StartUp", "Left", 7, 10) != 0, withinLimit);
    // The new value has as many digits as the old one, so the file stays at exactly the limit and
    // can be read again. A longer value would push it over, and this read would then give the
    // default.
    EXPECT_EQ(ini.ReadInteger("StartUp", "Left", 100, 10), withinLimit ? 7 : 100);
    if (!withinLimit) {
      EXPECT_EQ(ReadFileBytes(path_), file);
    }
  }
}

TEST_F(PosixProfile, NotARegularFileReadsAsDefault) {
  char value[16] = {};
  // /dev/zero never ends, so code that read until the end of the file would not come back.
  EXPECT_EQ(ReadProfileText("StartUp", "Left", "d", value, sizeof value, "/dev/zero"), 1u);
  EXPECT_STREQ(value, "d");
  EXPECT_EQ(WriteProfileText("StartUp", "Left", "1", "/dev/zero"), 0);
  const std::string folder = folder_.Folder().string();
  EXPECT_EQ(ReadProfileText("StartUp", "Left", "d", value, sizeof value, folder.c_str()), 1u);
  EXPECT_EQ(WriteProfileText("StartUp", "Left", "1", folder.c_str()), 0);
}

TEST_F(PosixProfile, FifoInPlaceOfTheFileDoesNotHang) {
  // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
  // here. A plain open would hang the test rather than fail it.
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  char value[16] = {};
  EXPECT_EQ(ReadProfileText("StartUp", "Left", "d", value, sizeof value, path_.c_str()), 1u);
  EXPECT_STREQ(value, "d");
  EXPECT_EQ(WriteProfileText("StartUp", "Left", "1", path_.c_str()), 0);
}

TEST_F(PosixProfile, LinkedFileIsUpdatedWhereItLives) {
  const std::string real = folder_.PathOf("real.ini");
  // The steps run as an ordinary user because a process with root rights follows no link at all.
  ASSERT_TRUE(WithoutRootRights([&] {
    WriteFileBytes(real, "[StartUp]\nLeft=5\n");
    std::filesystem::create_symlink(real, path_);
    return WriteProfileText("StartUp", "Left", "6", path_.c_str()) != 0;
  }));
  // A rename onto the link's own name would replace the link with a file and leave real.ini at its
  // old value.
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(ReadFileBytes(real), "[StartUp]\nLeft=6\n");
}

// With root rights no link is followed, not even root's own (an archive
// unpacked by root leaves root-owned links): the write would land anywhere.
// The link and its target stay as they were.
TEST_F(PosixProfile, WithRootRightsNoLinkIsFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root rights";
  // The target lives in a second folder, so the link is the only entry in the first one and a
  // leftover temporary file would raise the count checked below.
  const TempFolder elsewhere;
  const std::string target = elsewhere.PathOf("passwd");
  const std::string before = "root:x:0:0::/root:/bin/sh\n";
  WriteFileBytes(target, before);
  std::filesystem::create_symlink(target, path_);

  testing::internal::CaptureStderr();
  CIni ini;
  ini.SetPath(path_.c_str());
  EXPECT_EQ(ini.ReadInteger("StartUp", "Left", 100, 10), 100);
  EXPECT_EQ(ini.WriteIntegers("StartUp", {{"Left", 7}, {"Top", 8}}, 10), 0);
  const std::string said = testing::internal::GetCapturedStderr();

  EXPECT_EQ(ReadFileBytes(target), before);
  EXPECT_EQ(std::filesystem::read_symlink(path_), target);
  EXPECT_NE(said.find("root rights"), std::string::npos) << said;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Folder()),
                          std::filesystem::directory_iterator()),
            1);
}

// A UTF-8 byte-order mark (as Windows editors write one) hides no section; a
// write keeps it and changes the keys in place.
TEST_F(PosixProfile, AByteOrderMarkIsReadPastAndKept) {
  const std::string bom = "\xEF\xBB\xBF";
  // If the mark were taken as part of the first line, the header would not match: the reads would
  // give 100 and the write would add a second [StartUp] section.
  WriteFileBytes(path_, bom + "[StartUp]\r\nLeft=-1200\r\nTop=300\r\n");
  CIni ini;
  ini.SetPath(path_.c_str());
  EXPECT_EQ(ini.ReadInteger("StartUp", "Left", 100, 10), -1200);
  EXPECT_EQ(ini.ReadInteger("StartUp", "Top", 100, 10), 300);
  ASSERT_NE(ini.WriteIntegers("StartUp", {{"Left", 5}, {"Top", 6}}, 10), 0);
  EXPECT_EQ(ReadFileBytes(path_), bom + "[StartUp]\r\nLeft=5\r\nTop=6\r\n");
  // A file that holds only the mark gets the section after it.
  WriteFileBytes(path_, bom);
  ASSERT_NE(ini.WriteInteger("StartUp", "Left", 5, 10), 0);
  // The mark is not a line, so no line end is put between it and the header.
  EXPECT_EQ(ReadFileBytes(path_), bom + "[StartUp]\nLeft=5\n");
}

// Values written together land in one replacement of the file.
TEST_F(PosixProfile, WriteIntegersReplacesTheFileOnce) {
  WriteFileBytes(path_, "[StartUp]\nLeft=1\nTop=2\n");
  struct stat before {};
  ASSERT_EQ(::stat(path_.c_str(), &before), 0);
  CIni ini;
  ini.SetPath(path_.c_str());
  std::vector<std::string> calls;
  {
    // The inner scope ends the trace before the test reads the file itself; the calls are copied
    // out first because the trace object goes away with the scope.
    const FileCallTrace trace;
    ASSERT_NE(ini.WriteIntegers("StartUp", {{"Left", -1200}, {"Top", 300}}, 10), 0);
    calls = trace.Calls();
  }
  EXPECT_EQ(ReadFileBytes(path_), "[StartUp]\nLeft=-1200\nTop=300\n");
  // Writing the two keys one after the other would show two renames here.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.rfind("rename ", 0) == 0; }),
            1)
      << ::testing::PrintToString(calls);
  // Nothing is written when one of them cannot be.
  EXPECT_EQ(ini.WriteIntegers("StartUp", {{"Left", 9}, {"To=p", 9}}, 10), 0);
  EXPECT_EQ(ReadFileBytes(path_), "[StartUp]\nLeft=-1200\nTop=300\n");
}

// The rename alone would leave the name pointing at data a power cut may lose:
// the copy is flushed (its own descriptor) before it is renamed into place.
TEST_F(PosixProfile, TheCopyIsFlushedBeforeItIsRenamedIntoPlace) {
  WriteFileBytes(path_, "[StartUp]\nLeft=1\nTop=2\n");
  CIni ini;
  ini.SetPath(path_.c_str());
  std::vector<std::string> calls;
  {
    const FileCallTrace trace;
    ASSERT_NE(ini.WriteIntegers("StartUp", {{"Left", 3}, {"Top", 4}}, 10), 0);
    calls = trace.Calls();
  }
  // Looks for the rename whose second name is the settings path. The size check comes first
  // because the subtraction would wrap around for a shorter entry.
  const auto renamed = std::find_if(calls.begin(), calls.end(), [&](const std::string& c) {
    return c.rfind("rename ", 0) == 0 && c.size() > path_.size() &&
           c.compare(c.size() - path_.size(), path_.size(), path_) == 0;
  });
  ASSERT_NE(renamed, calls.end()) << ::testing::PrintToString(calls);
  // An entry reads "rename FROM TO". Taking off the 7 characters of "rename ", the target path and
  // the one blank before it leaves FROM: for a FROM of 10 and a path of 5 the entry has 23, and 23
  // - 7 - 5 - 1 = 10.
  const std::string temp = renamed->substr(7, renamed->size() - 7 - path_.size() - 1);
  const std::string tempName = std::filesystem::path(temp).filename().string();
  // The search stops at the rename, so a flush that comes later does not count. Only file names
  // are compared, and a flush of the folder does not match either.
  EXPECT_TRUE(std::any_of(calls.begin(), renamed,
                          [&](const std::string& c) {
                            return c.rfind("fsync ", 0) == 0 &&
                                   std::filesystem::path(c.substr(6)).filename() == tempName;
                          }))
      << "no fsync of " << temp << " before its rename: " << ::testing::PrintToString(calls);
}

// A file that is not text is not ours to rewrite, wherever its NUL byte sits.
TEST_F(PosixProfile, FileHoldingANulIsReadAsDefaultsAndLeftAlone) {
  // The explicit length 18 is needed: built from the literal alone, a string would end at its
  // first NUL, and the last one would be empty. In the second text the setting stands before the
  // NUL and must still not be read.
  for (const std::string& bytes : {BinaryBytes(1000), std::string("[StartUp]\nLeft=5\n\0", 18),
                                   std::string("\0[StartUp]\nLeft=5\n", 18)}) {
    SCOPED_TRACE(bytes.size());
    WriteFileBytes(path_, bytes);
    CIni ini;
    ini.SetPath(path_.c_str());
    EXPECT_EQ(ini.ReadInteger("StartUp", "Left", 100, 10), 100);
    EXPECT_EQ(ini.WriteInteger("StartUp", "Left", 7, 10), 0);
    EXPECT_EQ(ReadFileBytes(path_), bytes);
  }
}

TEST_F(PosixProfile, KeyWrittenWithBlanksThreeTimesIsOneLine) {
  CIni ini;
  ini.SetPath(path_.c_str());
  // If the blank were kept in the file or in the search, a later write would not find the earlier
  // line and would add another.
  for (int value : {1, 2, 3}) ASSERT_NE(ini.WriteInteger("StartUp", " Left", value, 10), 0);
  EXPECT_EQ(ReadFileBytes(path_), "[StartUp]\nLeft=3\n");
  EXPECT_EQ(ini.ReadInteger("StartUp", " Left", 100, 10), 3);
  EXPECT_EQ(ini.ReadInteger("StartUp", "Left", 100, 10), 3);
}

// A link planted at the settings path by someone else (as root, a link to
// /etc/passwd) must not make the write land in its target.
TEST_F(PosixProfile, LinkOfAnotherUserIsNeitherFollowedNorWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
  const std::string target = folder_.PathOf("passwd");
  // The target holds a valid Left=5, so a read that followed the link would give 5 instead of the
  // default.
  const std::string before = "root:x:0:0::/root:/bin/sh\n[StartUp]\nLeft=5\n";
  WriteFileBytes(target, before);
  std::filesystem::create_symlink(target, path_);
  // lchown changes the owner of the link itself; chown would follow it and change the target.
  ASSERT_EQ(::lchown(path_.c_str(), 65534, 65534), 0);

  testing::internal::CaptureStderr();
  CIni ini;
  ini.SetPath(path_.c_str());
  EXPECT_EQ(ini.ReadInteger("StartUp", "Left", 100, 10), 100);  // the defaults stand
  EXPECT_EQ(ini.WriteInteger("StartUp", "Left", 7, 10), 0);
  // A second refused write, so that the check on the message below covers three refused accesses
  // and not just one.
  EXPECT_EQ(ini.WriteInteger("StartUp", "Top", 8, 10), 0);
  const std::string said = testing::internal::GetCapturedStderr();

  EXPECT_EQ(ReadFileBytes(target), before);
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_EQ(std::filesystem::read_symlink(path_), target);
  // Said once, naming the path.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find(path_), std::string::npos) << said;
  EXPECT_NE(said.find("symbolic link"), std::string::npos) << said;
  // Nothing was left beside either file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Folder()),
                          std::filesystem::directory_iterator()),
            2);
}

TEST_F(PosixProfile, LinkChainThroughAnotherUsersLinkIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
  const std::string target = folder_.PathOf("target.ini");
  const std::string middle = folder_.PathOf("middle.ini");
  WriteFileBytes(target, "[StartUp]\nLeft=5\n");
  std::filesystem::create_symlink(target, middle);
  ASSERT_EQ(::lchown(middle.c_str(), 65534, 65534), 0);
  std::filesystem::create_symlink(middle, path_);  // this one is the user's own
  // The refusal prints a message, which is captured to keep it out of the test output. The capture
  // has to be ended again before another one can start.
  testing::internal::CaptureStderr();
  // The first link belongs to the running user and only the second does not, so looking at the
  // first link alone would not be enough.
  EXPECT_EQ(WriteProfileText("StartUp", "Left", "6", path_.c_str()), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ReadFileBytes(target), "[StartUp]\nLeft=5\n");
}

TEST_F(PosixProfile, OwnLinkChainIsFollowedToTheFile) {
  const std::string target = folder_.PathOf("target.ini");
  const std::string middle = folder_.PathOf("middle.ini");
  ASSERT_TRUE(WithoutRootRights([&] {
    WriteFileBytes(target, "[StartUp]\nLeft=5\n");
    // A relative target counts from the folder the link is in, not from the current folder of the
    // process.
    std::filesystem::create_symlink("target.ini", middle);  // relative to its folder
    std::filesystem::create_symlink(middle, path_);
    return WriteProfileText("StartUp", "Left", "6", path_.c_str()) != 0;
  }));
  EXPECT_EQ(ReadFileBytes(target), "[StartUp]\nLeft=6\n");
  // Both links must still be links: only the file at the end of the chain is replaced.
  EXPECT_TRUE(std::filesystem::is_symlink(path_));
  EXPECT_TRUE(std::filesystem::is_symlink(middle));
}

// kill -9 in the middle of a write leaves its temporary file; the next write
// removes it, and only what it can tell is its own and abandoned.
TEST_F(PosixProfile, NextWriteRemovesStaleTemporariesOnly) {
  const std::string dead = "VelaManager.ini.2147483646.0.tmp";  // no process has that id
  // The process id is this running one, so the file may belong to a write still going on and must
  // stay.
  const std::string mine = "VelaManager.ini." + std::to_string(::getpid()) + ".99.tmp";
  const std::string running = "VelaManager.ini.1.0.tmp";  // process 1 always runs
  // Besides the two names with a living process, each name misses the pattern
  // "VelaManager.ini.PID.N.tmp" in one place: another file's name, a process id that is no number,
  // no counter, or text after ".tmp".
  const std::vector<std::string> kept = {mine,
                                         running,
                                         "Other.ini.2147483646.0.tmp",
                                         "VelaManager.ini.x.0.tmp",
                                         "VelaManager.ini.2147483646.tmp",
                                         "VelaManager.ini.2147483646.0.tmp.old"};
  WriteFileBytes(folder_.PathOf(dead), std::string(4096, 'x'));
  for (const std::string& name : kept) WriteFileBytes(folder_.PathOf(name), "x");
  // The name fits the pattern and its process is gone, but it is a folder. It must stay, and it
  // must not make the write fail.
  std::filesystem::create_directory(folder_.PathOf("VelaManager.ini.2147483645.0.tmp"));

  ASSERT_NE(WriteProfileText("StartUp", "Left", "6", path_.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(folder_.PathOf(dead)));
  for (const std::string& name : kept)
    EXPECT_TRUE(std::filesystem::exists(folder_.PathOf(name))) << name;
  EXPECT_TRUE(std::filesystem::is_directory(folder_.PathOf("VelaManager.ini.2147483645.0.tmp")));
  EXPECT_EQ(ReadFileBytes(path_), "[StartUp]\nLeft=6\n");
}

TEST_F(PosixProfile, IniWritesLfIntoANewFile) {
  CIni ini;
  ini.SetPath(path_.c_str());
  // The first write creates the file and the section, the second adds its key below the first.
  // With no earlier line end to follow, the lines end in LF.
  ASSERT_NE(ini.WriteInteger("StartUp", "Left", -1200, 10), 0);
  ASSERT_NE(ini.WriteInteger("StartUp", "Top", 100, 10), 0);
  EXPECT_EQ(ReadFileBytes(path_), "[StartUp]\nLeft=-1200\nTop=100\n");
}

}  // namespace
