/*
 * Builds the tables of settings-file inputs and expected answers that parameterised tests run one
 * row at a time. A read row gives the bytes of the file, the section and key to ask for, a
 * default, and the result that must come back; a write row gives a number, a radix and the text
 * that must end up in the file. Small helpers put the section header before a body or generate
 * texts too long to spell out. The tables hold no state and are built anew on each call, so a row
 * can be added or changed without touching another.
 */
#include "tests/settings/IniCases.h"

#include <cstdint>

namespace {

const char* const kSection = "StartUp";
const char* const kLeft = "Left";

// Adds only the header. The body brings its own line ends, so that a row decides how its lines
// end.
std::string StartUp(const std::string& body) {
  return "[StartUp]\r\n" + body;
}

// Runs through a to z again and again, so Letters(27) ends in "a". The text has no digit, blank,
// quote, "=" or line end, so it is neither a key line nor altered by trimming. A shorter text is
// the beginning of a longer one, which makes cut values easy to state.
std::string Letters(std::size_t count) {
  std::string text;
  text.reserve(count);
  for (std::size_t i = 0; i < count; ++i) text.push_back(static_cast<char>('a' + i % 26));
  return text;
}

// Many lines of another section before the one read: a file far larger than any
// settings file, with the key at its end.
std::string LargeFileEndingWithLeft() {
  // The filler keys are Key0, Key1 and so on, none of them "Left", and they stand in another
  // section. The value 77 can therefore come only from the last line.
  std::string text = "[Junk]\r\n";
  // The loop tests the size and not the count, so the filler ends with the first whole line that
  // reaches 4 MiB.
  for (int i = 0; text.size() < 4 * 1024 * 1024; ++i) {
    text += "Key" + std::to_string(i) + "=" + Letters(40) + "\r\n";
  }
  return text + "[StartUp]\r\nLeft=77\r\n";
}

}  // namespace

// The string counts its length, so the zero bytes are part of it and do not end it. 64 * 1024
// bytes make 256 full rounds, with line ends, "[", "=" and quotes among them.
std::string BinaryBytes(std::size_t count) {
  std::string bytes;
  bytes.reserve(count);
  for (std::size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>(i % 256));
  return bytes;
}

// The last three numbers of a row are the default, the radix and the expected result. The default
// stands in for a missing file, section or key, for a null name, and for an empty or blank value.
// A value that is there but does not start with digits of the radix gives 0 instead.
std::vector<ReadIntegerCase> ReadIntegerCases() {
  // Holds two keys, so that the rows using it also show that the right one is picked.
  const std::string left1200 = StartUp("Left=-1200\r\nTop=40\r\n");
  // Digits are read up to the first that does not fit the radix: "178" in octal stops at 8 and
  // gives 1 * 8 + 7 = 15. Radix 0 and 7 read as decimal. Values past 32 bits give -1 and do not
  // wrap, as 4294967296 would wrap to 0. Only 64 characters of a value count: 63 zeros and then
  // "12345" give 1.
  return {
      {"NoFileGivesDefault", std::nullopt, kSection, kLeft, 100, 10, 100},
      {"NegativeLeft", left1200, kSection, kLeft, 100, 10, -1200},
      {"TopBesideIt", left1200, kSection, "Top", 100, 10, 40},
      {"DoubleQuotedLeft", StartUp("Left=\"12\"\r\n"), kSection, kLeft, 100, 10, 12},
      {"SingleQuotedLeft", StartUp("Left='-12'\r\n"), kSection, kLeft, 100, 10, -12},
      {"MissingKeyGivesDefault", StartUp("Top=40\r\n"), kSection, kLeft, 100, 10, 100},
      {"MissingSectionGivesDefault", "[Other]\r\nLeft=5\r\n", kSection, kLeft, 100, 10, 100},
      {"KeyOutsideAnySection", "Left=5\r\n[StartUp]\r\nTop=1\r\n", kSection, kLeft, 100, 10, 100},
      {"KeyOfAnotherSection", "[Other]\r\nLeft=5\r\n[StartUp]\r\nTop=1\r\n", kSection, kLeft, 100,
       10, 100},
      {"EmptyValueGivesDefault", StartUp("Left=\r\n"), kSection, kLeft, 100, 10, 100},
      {"BlankValueGivesDefault", StartUp("Left=   \r\n"), kSection, kLeft, 100, 10, 100},
      {"DigitsThenJunk", StartUp("Left=12abc\r\n"), kSection, kLeft, 100, 10, 12},
      {"NoDigitsGivesZero", StartUp("Left=abc\r\n"), kSection, kLeft, 100, 10, 0},
      {"Hex1F", StartUp("Left=1F\r\n"), kSection, kLeft, 100, 16, 31},
      {"Hex0x1F", StartUp("Left=0x1F\r\n"), kSection, kLeft, 100, 16, 31},
      {"Hex0X1f", StartUp("Left=0X1f\r\n"), kSection, kLeft, 100, 16, 31},
      {"HexPrefixOnlyInRadix16", StartUp("Left=0x1F\r\n"), kSection, kLeft, 100, 10, 0},
      {"Radix7ReadsDecimal", StartUp("Left=17\r\n"), kSection, kLeft, 100, 7, 17},
      {"Radix0ReadsDecimal", StartUp("Left=010\r\n"), kSection, kLeft, 100, 0, 10},
      {"Octal", StartUp("Left=377\r\n"), kSection, kLeft, 100, 8, 255},
      {"OctalStopsAt8", StartUp("Left=178\r\n"), kSection, kLeft, 100, 8, 15},
      {"Binary", StartUp("Left=101\r\n"), kSection, kLeft, 100, 2, 5},
      {"BinaryStopsAt2", StartUp("Left=1021\r\n"), kSection, kLeft, 100, 2, 2},
      {"MinusFive", StartUp("Left=-5\r\n"), kSection, kLeft, 100, 10, -5},
      {"PlusSign", StartUp("Left=+7\r\n"), kSection, kLeft, 100, 10, 7},
      {"NegativeHex", StartUp("Left=-0x10\r\n"), kSection, kLeft, 100, 16, -16},
      {"AllBitsIsMinusOne", StartUp("Left=4294967295\r\n"), kSection, kLeft, 100, 10, -1},
      {"JustPast32Bits", StartUp("Left=4294967296\r\n"), kSection, kLeft, 100, 10, -1},
      {"FarPast32Bits", StartUp("Left=99999999999999999999\r\n"), kSection, kLeft, 100, 10, -1},
      {"NegativePast32Bits", StartUp("Left=-4294967296\r\n"), kSection, kLeft, 100, 10, -1},
      {"HexPast32Bits", StartUp("Left=123456789\r\n"), kSection, kLeft, 100, 16, -1},
      {"Int32Max", StartUp("Left=2147483647\r\n"), kSection, kLeft, 100, 10, 2147483647},
      {"OnlyFirst64Characters", StartUp("Left=" + std::string(63, '0') + "12345\r\n"), kSection,
       kLeft, 100, 10, 1},
      {"BlanksAroundKeyAndValue", StartUp("  Left  =   42   \r\n"), kSection, kLeft, 100, 10, 42},
      {"TabsAroundKeyAndValue", StartUp("\tLeft\t=\t43\t\r\n"), kSection, kLeft, 100, 10, 43},
      {"BlanksInSectionHeader", "[ StartUp ]\r\nLeft=44\r\n", kSection, kLeft, 100, 10, 44},
      {"SectionAndKeyIgnoreCase", "[startup]\r\nLEFT=9\r\n", "STARTUP", "left", 100, 10, 9},
      {"LfLineEnds", "[StartUp]\nLeft=8\nTop=9\n", kSection, kLeft, 100, 10, 8},
      {"LastLineWithoutLineEnd", "[StartUp]\r\nLeft=6", kSection, kLeft, 100, 10, 6},
      {"CommentIsNoKey", StartUp(";Left=1\r\nLeft=2\r\n"), kSection, kLeft, 100, 10, 2},
      // Only the first section of a name is searched, as on Windows.
      {"KeyInSecondOfTwoSections", "[StartUp]\r\nTop=1\r\n[StartUp]\r\nLeft=2\r\n", kSection, kLeft,
       100, 10, 100},
      {"FirstOfTwoKeys", StartUp("Left=1\r\nLeft=2\r\n"), kSection, kLeft, 100, 10, 1},
      {"NullSectionGivesDefault", left1200, nullptr, kLeft, 100, 10, 100},
      {"NullKeyGivesDefault", left1200, kSection, nullptr, 100, 10, 100},
      {"EmptyFile", std::string(), kSection, kLeft, 100, 10, 100},
      {"BinaryFile", BinaryBytes(64 * 1024), kSection, kLeft, 100, 10, 100},
      {"NoLineEnds", Letters(50000), kSection, kLeft, 100, 10, 100},
      {"LargeFile", LargeFileEndingWithLeft(), kSection, kLeft, 100, 10, 77},
      {"LongLineBeforeKey", StartUp(Letters(100000) + "\r\nLeft=8\r\n"), kSection, kLeft, 100, 10,
       8},
      {"LongValue", StartUp("Left=" + std::string(100000, '1') + "\r\n"), kSection, kLeft, 100, 2,
       -1},
  };
}

// The last number of a row is the full length of the value or default, even when less was copied:
// "dflt" with len 2 gives the text "df" and the length 4. Unlike the integer read, an empty value
// counts as found and gives "" and not the default.
std::vector<ReadStringCase> ReadStringCases() {
  // These lengths lie at 512 and 1024 and one below each, so a reader that cut values at such a
  // size would return too short a text. The 2000 letters go past both.
  const std::string v511 = Letters(511);
  const std::string v512 = Letters(512);
  const std::string v1023 = Letters(1023);
  const std::string v1024 = Letters(1024);
  const std::string v2000 = Letters(2000);
  const std::string v100k = Letters(100000);
  // In the quote rows one outer pair goes and the rest stays: ""12"" becomes "12" with its quotes,
  // length 4. Blanks outside the quotes are trimmed, while those inside are kept, so " a " has
  // length 3. A lone quote has no partner and stays.
  return {
      {"NoFileGivesDefault", std::nullopt, kSection, kLeft, 64, "dflt", "dflt", 4},
      {"NoFileNullDefault", std::nullopt, kSection, kLeft, 64, nullptr, "", 0},
      {"MissingKeyGivesDefault", StartUp("Top=1\r\n"), kSection, kLeft, 64, "dflt", "dflt", 4},
      {"DefaultCutToLen", std::nullopt, kSection, kLeft, 2, "dflt", "df", 4},
      {"ShortValue", StartUp("Left=-1200\r\n"), kSection, kLeft, 64, "dflt", "-1200", 5},
      {"EmptyValueIsNotDefault", StartUp("Left=\r\n"), kSection, kLeft, 64, "dflt", "", 0},
      {"InnerBlanksKept", StartUp("Left = a b \tc \r\n"), kSection, kLeft, 64, nullptr, "a b \tc",
       6},
      {"Value511", StartUp("Left=" + v511 + "\r\n"), kSection, kLeft, 2000, nullptr, v511, 511},
      {"Value512", StartUp("Left=" + v512 + "\r\n"), kSection, kLeft, 2000, nullptr, v512, 512},
      {"Value1023", StartUp("Left=" + v1023 + "\r\n"), kSection, kLeft, 2000, nullptr, v1023, 1023},
      {"Value1024", StartUp("Left=" + v1024 + "\r\n"), kSection, kLeft, 2000, nullptr, v1024, 1024},
      {"Value2000Whole", StartUp("Left=" + v2000 + "\r\n"), kSection, kLeft, 2000, nullptr, v2000,
       2000},
      {"Value2000Len64", StartUp("Left=" + v2000 + "\r\n"), kSection, kLeft, 64, nullptr,
       v2000.substr(0, 64), 2000},
      {"Len0", StartUp("Left=abc\r\n"), kSection, kLeft, 0, nullptr, "", 3},
      // Past 64 Ki characters a value is cut, so a hostile file costs a bounded number
      // of reads.
      {"HugeValueCut", StartUp("Left=" + v100k + "\r\n"), kSection, kLeft, 100, nullptr,
       v100k.substr(0, 100), 65535},
      {"NullSectionGivesDefault", StartUp("Left=1\r\n"), nullptr, kLeft, 64, "dflt", "dflt", 4},
      {"NullKeyGivesDefault", StartUp("Left=1\r\n"), kSection, nullptr, 64, "dflt", "dflt", 4},
      {"BinaryFile", BinaryBytes(64 * 1024), kSection, kLeft, 64, "dflt", "dflt", 4},
      // Names asked for match with blanks around them, as names in the file do.
      {"KeyAskedWithBlanks", StartUp("Left=12\r\n"), kSection, " Left\t", 64, "dflt", "12", 2},
      {"SectionAskedWithBlanks", StartUp("Left=12\r\n"), " StartUp ", kLeft, 64, "dflt", "12", 2},
      // One pair of matching quotes around a value is dropped, nothing else.
      {"DoubleQuotedValue", StartUp("Left=\"12\"\r\n"), kSection, kLeft, 64, nullptr, "12", 2},
      {"SingleQuotedValue", StartUp("Left='12'\r\n"), kSection, kLeft, 64, nullptr, "12", 2},
      {"QuotedBlanksKept", StartUp("Left = \" a \" \r\n"), kSection, kLeft, 64, nullptr, " a ", 3},
      {"OnlyOnePairDropped", StartUp("Left=\"\"12\"\"\r\n"), kSection, kLeft, 64, nullptr, "\"12\"",
       4},
      {"EmptyQuotes", StartUp("Left=\"\"\r\n"), kSection, kLeft, 64, "dflt", "", 0},
      {"UnmatchedQuotesKept", StartUp("Left=\"12'\r\n"), kSection, kLeft, 64, nullptr, "\"12'", 4},
      {"LoneQuoteKept", StartUp("Left=\"\r\n"), kSection, kLeft, 64, nullptr, "\"", 1},
      {"InnerQuoteKept", StartUp("Left=\"a\"b\"\r\n"), kSection, kLeft, 64, nullptr, "a\"b", 3},
  };
}

// Radix 16, 8 and 2 write the 32 bits of the number without a sign, so -1 becomes FFFFFFFF, or in
// octal a 3 and ten 7s (2 + 30 bits). Only decimal writes a minus. Radix 7 falls back to decimal,
// just as it does on reading, so that the text reads back as the same number.
std::vector<WriteIntegerCase> WriteIntegerCases() {
  // There are no leading zeros: 5 in binary is "101", and zero is a single "0". INT32_MIN has only
  // its top bit set, hence a 1 and 31 zeros.
  return {
      {"Hex255", 255, 16, "FF"},
      {"Octal255", 255, 8, "377"},
      {"Binary255", 255, 2, "11111111"},
      {"Decimal255", 255, 10, "255"},
      {"HexMinusOne", -1, 16, "FFFFFFFF"},
      {"OctalMinusOne", -1, 8, "37777777777"},
      {"BinaryMinusOne", -1, 2, std::string(32, '1')},
      {"BinaryZero", 0, 2, "0"},
      {"BinaryFive", 5, 2, "101"},
      {"BinaryHighBit", INT32_MIN, 2, "1" + std::string(31, '0')},
      {"DecimalNegative", -1200, 10, "-1200"},
      {"DecimalMin", INT32_MIN, 10, "-2147483648"},
      {"Radix7WritesDecimal", 255, 7, "255"},
      {"HexZero", 0, 16, "0"},
  };
}
