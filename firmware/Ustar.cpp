/*
 * Reads and writes the small subset of tar that packages use. ReadUstar walks the archive block by
 * block: ReadHeader validates a header and its size field, then the data is taken as a view and
 * the position moves on to the next block boundary. A zero block ends the walk. WriteUstar lays
 * out the same fields, and both sides share the offsets and HeaderChecksum, so a change to one
 * side must suit the other.
 */
#include "firmware/Ustar.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kNameAt = 0, kNameSize = 100;
constexpr std::size_t kModeAt = 100, kUidAt = 108, kGidAt = 116;
constexpr std::size_t kSizeAt = 124, kSizeSize = 12;
constexpr std::size_t kTimeAt = 136;
constexpr std::size_t kChecksumAt = 148, kChecksumSize = 8;
constexpr std::size_t kTypeAt = 156;
constexpr std::size_t kMagicAt = 257;
constexpr std::size_t kPrefixAt = 345;
constexpr char kMagic[] = "ustar";  // with its NUL, then version "00"

bool AllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// An octal field: digits, then NULs or blanks to its end.
std::optional<std::uint64_t> Octal(std::span<const std::uint8_t> field) {
  // Leading blanks are skipped; 0000644 gives 6 * 64 + 4 * 8 + 4 = 420. The widest field read is
  // 12 bytes, at most 36 bits, so value cannot overflow.
  std::uint64_t value = 0;
  std::size_t at = 0;
  while (at < field.size() && field[at] == ' ') ++at;
  const std::size_t first = at;
  for (; at < field.size() && field[at] >= '0' && field[at] <= '7'; ++at) {
    value = value * 8 + (field[at] - '0');
  }
  if (at == first) return std::nullopt;
  for (; at < field.size(); ++at) {
    if (field[at] != 0 && field[at] != ' ') return std::nullopt;
  }
  return value;
}

// The checksum field counts as eight blanks, since its own content cannot be part of the sum;
// reader and writer both depend on this.
std::uint64_t HeaderChecksum(std::span<const std::uint8_t> header) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    const bool inField = i >= kChecksumAt && i < kChecksumAt + kChecksumSize;
    sum += inField ? ' ' : header[i];
  }
  return sum;
}

std::string FieldText(std::span<const std::uint8_t> field) {
  const auto end = std::find(field.begin(), field.end(), 0);
  return std::string(field.begin(), end);
}

bool Fail(std::string& error, const char* why) {
  error = why;
  return false;
}

bool ReadHeader(std::span<const std::uint8_t> header, std::size_t left, TarMember& member,
                std::uint64_t& size, std::string& error) {
  // sizeof takes in the NUL, so the GNU variant, with a blank after ustar, is refused.
  if (std::memcmp(header.data() + kMagicAt, kMagic, sizeof kMagic) != 0 ||
      header[kMagicAt + 6] != '0' || header[kMagicAt + 7] != '0') {
    return Fail(error, "not a POSIX tar archive");
  }
  const std::optional<std::uint64_t> checksum = Octal(header.subspan(kChecksumAt, kChecksumSize));
  if (!checksum || *checksum != HeaderChecksum(header)) {
    return Fail(error, "a member header is damaged");
  }
  // Old tars mark a plain file with NUL instead of '0'.
  if (header[kTypeAt] != '0' && header[kTypeAt] != 0) {
    return Fail(error, "a member is not a plain file");
  }
  // A prefix would go before the name with a slash, so the name field alone would not be the full
  // name.
  if (header[kPrefixAt] != 0) return Fail(error, "a member name is not a plain name");
  member.name = FieldText(header.subspan(kNameAt, kNameSize));
  if (!IsTarMemberName(member.name)) return Fail(error, "a member name is not a plain name");
  const std::optional<std::uint64_t> length = Octal(header.subspan(kSizeAt, kSizeSize));
  if (!length) return Fail(error, "a member size is damaged");
  // This bound, checked in 64 bits, is what lets ReadUstar cast size and take the subspan.
  if (*length > left) return Fail(error, "a member runs past the end (cut short?)");
  size = *length;
  return true;
}

// value must fit width - 1 octal digits, or its last digits are cut off: the 12-byte size field
// holds 11, up to 8 GiB - 1.
void PutOctal(std::uint8_t* field, std::size_t width, std::uint64_t value) {
  // width - 1 digits and a NUL.
  std::snprintf(reinterpret_cast<char*>(field), width, "%0*llo", static_cast<int>(width - 1),
                static_cast<unsigned long long>(value));
}

}  // namespace

// With no slash and no leading dot, a name can neither point outside the folder it is extracted to
// nor be a hidden file.
bool IsTarMemberName(const std::string& name) {
  if (name.empty() || name.size() > kTarNameMax || name[0] == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
}

std::optional<std::vector<TarMember>> ReadUstar(std::span<const std::uint8_t> archive,
                                                std::string& error) {
  if (archive.size() < kBlock) {
    error = "not a POSIX tar archive";
    return std::nullopt;
  }
  if (archive.size() % kBlock != 0) {
    error = "cut short or padded";
    return std::nullopt;
  }
  std::vector<TarMember> members;
  std::size_t at = 0;
  for (;;) {
    if (at + kBlock > archive.size()) {
      error = "no end-of-archive block (cut short?)";
      return std::nullopt;
    }
    const std::span<const std::uint8_t> header = archive.subspan(at, kBlock);
    if (AllZero(header)) break;
    TarMember member;
    std::uint64_t size = 0;
    if (!ReadHeader(header, archive.size() - at - kBlock, member, size, error)) return std::nullopt;
    const bool repeated = std::any_of(members.begin(), members.end(),
                                      [&](const TarMember& m) { return m.name == member.name; });
    if (repeated) {
      error = "member " + member.name + " appears twice";
      return std::nullopt;
    }
    if (members.size() == kTarMembersMax) {
      error = "too many members";
      return std::nullopt;
    }
    member.data = archive.subspan(at + kBlock, static_cast<std::size_t>(size));
    members.push_back(member);
    // Data is padded to whole blocks: a size of 1000 takes 1024 bytes, so at grows by 1536. The
    // archive is itself a whole number of blocks, so the padding fits whenever the data does.
    at += kBlock + (static_cast<std::size_t>(size) + kBlock - 1) / kBlock * kBlock;
  }
  // Whatever follows the end block must be zero: nothing hides behind it.
  if (!AllZero(archive.subspan(at))) {
    error = "data after the end of the archive";
    return std::nullopt;
  }
  return members;
}

std::vector<std::uint8_t> WriteUstar(const std::vector<TarMember>& members) {
  std::vector<std::uint8_t> archive;
  for (const TarMember& m : members) {
    std::vector<std::uint8_t> header(kBlock, 0);
    std::memcpy(header.data() + kNameAt, m.name.data(), std::min(m.name.size(), kNameSize));
    PutOctal(&header[kModeAt], 8, 0644);
    PutOctal(&header[kUidAt], 8, 0);
    PutOctal(&header[kGidAt], 8, 0);
    PutOctal(&header[kSizeAt], kSizeSize, m.data.size());
    // A fixed time: the same inputs give the same package, byte for byte.
    PutOctal(&header[kTimeAt], 12, 0);
    header[kTypeAt] = '0';
    std::memcpy(&header[kMagicAt], kMagic, sizeof kMagic);
    header[kMagicAt + 6] = '0';
    header[kMagicAt + 7] = '0';
    // Comes last because the sum covers every other field. The largest possible sum, 512 * 255 =
    // 130560, is 377000 in octal and fits the six digits before the NUL.
    PutOctal(&header[kChecksumAt], 7, HeaderChecksum(header));
    header[kChecksumAt + 7] = ' ';
    archive.insert(archive.end(), header.begin(), header.end());
    archive.insert(archive.end(), m.data.begin(), m.data.end());
    archive.resize((archive.size() + kBlock - 1) / kBlock * kBlock, 0);
  }
  // Two zero blocks mark the end by convention; ReadUstar is content with one.
  archive.resize(archive.size() + 2 * kBlock, 0);
  return archive;
}
