// The package's container: what the writer makes reads back member for member,
// and every archive the reader does not take is refused with a reason, never
// read past its end.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "firmware/Ustar.h"
#include "tests/support/ParamNames.h"

namespace {

using param_names::PrintTo;

// Steps of 7, wrapping at 256, make neighbouring bytes differ, so data read back one byte off
// would not compare equal.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

// The sizes sit around the 512-byte block: 1 byte needs 511 of padding, 512 needs none, and 1025
// is two blocks and one byte, padded to three.
const std::vector<std::uint8_t> kA = Bytes(1, 1), kB = Bytes(512, 2), kC = Bytes(1025, 3);

// The first `keep` bytes (a copy: resizing down by a difference makes GCC 12
// under the sanitizers warn of a huge fill).
std::vector<std::uint8_t> Head(const std::vector<std::uint8_t>& a, std::size_t keep) {
  return {a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(keep, a.size()))};
}

// The cases below count on this layout: headers at 0, 1024 and 2048, data at 512, 1536 and 2560,
// end blocks from 4096, 5120 bytes in all.
std::vector<std::uint8_t> Archive() {
  return WriteUstar({{"a.json", kA}, {"b.bin", kB}, {"c.bin", kC}});
}

TEST(Ustar, WrittenArchiveReadsBack) {
  const std::vector<std::uint8_t> archive = Archive();
  // Three headers, 512 + 512 + 1536 bytes of data, two end blocks.
  EXPECT_EQ(archive.size(), 3 * 512 + 512 + 512 + 1536 + 1024);
  std::string error;
  const auto members = ReadUstar(archive, error);
  ASSERT_TRUE(members.has_value()) << error;
  ASSERT_EQ(members->size(), 3u);
  EXPECT_EQ((*members)[0].name, "a.json");
  // Compared with its length, so padding handed out as data would fail.
  EXPECT_EQ(std::vector<std::uint8_t>((*members)[0].data.begin(), (*members)[0].data.end()), kA);
  EXPECT_EQ(std::vector<std::uint8_t>((*members)[1].data.begin(), (*members)[1].data.end()), kB);
  EXPECT_EQ(std::vector<std::uint8_t>((*members)[2].data.begin(), (*members)[2].data.end()), kC);
}

// Nothing that varies from call to call may enter a header.
TEST(Ustar, SameInputsGiveTheSameArchive) {
  EXPECT_EQ(Archive(), Archive());
}

// Rewrites a header field and its checksum, as a hand-made archive would have it.
void SetField(std::vector<std::uint8_t>& archive, std::size_t header, std::size_t at,
              const std::string& value) {
  // Copies no terminator, so the rest of a longer old value stays: "../x" over "a.json" leaves
  // "../xon".
  std::memcpy(&archive[header + at], value.data(), value.size());
  // Tar sums the header with the checksum field itself taken as eight spaces, so they must be in
  // place before the loop.
  std::memset(&archive[header + 148], ' ', 8);
  unsigned sum = 0;
  for (std::size_t i = 0; i < 512; ++i) sum += archive[header + i];
  // Six octal digits and a NUL fill seven bytes, and the eighth keeps its space. The largest sum,
  // 512 * 255 = 130560, is 377000 in octal and still fits.
  std::snprintf(reinterpret_cast<char*>(&archive[header + 148]), 8, "%06o", sum);
}

// The archive is made by a function that runs inside the test, not when the cases are listed.
struct Damage {
  const char* name;
  std::vector<std::uint8_t> (*make)();
  const char* error;
};

class UstarRefusals : public ::testing::TestWithParam<Damage> {};

TEST_P(UstarRefusals, IsRefusedWithReason) {
  std::string error;
  EXPECT_FALSE(ReadUstar(GetParam().make(), error).has_value());
  EXPECT_EQ(error, GetParam().error);
}

// CutInsideBlock keeps 1000 bytes, no multiple of 512. CutAtBlockBoundary keeps 1536, which ends
// right after the second header, so the 512 bytes it promises are absent. NotTar is four full
// blocks, so its length passes and its content is refused.
INSTANTIATE_TEST_SUITE_P(
    Archives, UstarRefusals,
    ::testing::Values(
        Damage{"Empty", [] { return std::vector<std::uint8_t>{}; }, "not a POSIX tar archive"},
        Damage{"CutInsideBlock", [] { return Head(Archive(), 1000); }, "cut short or padded"},
        Damage{"CutAtBlockBoundary", [] { return Head(Archive(), 3 * 512); },
               "a member runs past the end (cut short?)"},
        Damage{"NoEndBlock",
               [] {
                 const auto a = Archive();
                 // Leaves 4096 bytes: three whole members and nothing after them.
                 return Head(a, a.size() - 1024);
               },
               "no end-of-archive block (cut short?)"},
        Damage{"NotTar", [] { return std::vector<std::uint8_t>(2048, 'x'); },
               "not a POSIX tar archive"},
        Damage{"HeaderChecksum",
               [] {
                 auto a = Archive();
                 // Changes the name's first byte without SetField, so the stored sum is off by
                 // one.
                 a[0] ^= 1;
                 return a;
               },
               "a member header is damaged"},
        Damage{"Duplicate",
               [] {
                 // The writer accepts the repeated name; refusing it is the reader's part.
                 return WriteUstar({{"a.bin", kA}, {"a.bin", kB}});
               },
               "member a.bin appears twice"},
        Damage{"SymbolicLink",
               [] {
                 auto a = Archive();
                 // Offset 156 is the type flag, where '2' means a symbolic link. SetField renews
                 // the checksum, so the type is what gets refused.
                 SetField(a, 0, 156, "2");
                 return a;
               },
               "a member is not a plain file"},
        Damage{"PathName",
               [] {
                 auto a = Archive();
                 SetField(a, 0, 0, "../x");
                 return a;
               },
               "a member name is not a plain name"},
        Damage{"Oversized",
               [] {
                 auto a = Archive();
                 // Eleven octal sevens are 8^11 - 1, one byte short of 8 GiB, far beyond the 5120
                 // bytes there are.
                 SetField(a, 0, 124, "77777777777");
                 return a;
               },
               "a member runs past the end (cut short?)"},
        Damage{"SizeNotOctal",
               [] {
                 auto a = Archive();
                 // Neither '9' nor 'x' is an octal digit.
                 SetField(a, 0, 124, "0000000009x");
                 return a;
               },
               "a member size is damaged"},
        Damage{"TooManyMembers",
               [] {
                 std::vector<TarMember> m;
                 static const std::vector<std::string> names = {"1", "2", "3", "4", "5",
                                                                "6", "7", "8", "9"};
                 for (const std::string& n : names) m.push_back({n, kA});
                 return WriteUstar(m);
               },
               "too many members"},
        Damage{"DataAfterEnd",
               [] {
                 auto a = Archive();
                 // A whole extra block keeps the length a multiple of 512, and its one nonzero
                 // byte is the very last, so the reader has to look through to the end.
                 a.insert(a.end(), 512, 0);
                 a.back() = 1;
                 return a;
               },
               "data after the end of the archive"}),
    param_names::ByName());

TEST(Ustar, MemberNames) {
  EXPECT_TRUE(IsTarMemberName("manifest.json.minisig"));
  EXPECT_TRUE(IsTarMemberName("dsp.bin"));
  EXPECT_FALSE(IsTarMemberName(""));
  EXPECT_FALSE(IsTarMemberName(".hidden"));
  EXPECT_FALSE(IsTarMemberName("dir/dsp.bin"));
  // Stricter than the format, whose name field holds 100 bytes.
  EXPECT_FALSE(IsTarMemberName(std::string(65, 'a')));
}

}  // namespace
