#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// An uncompressed POSIX ustar archive of plain files, the package's container:
// any tar lists and extracts it, and its format is simple enough to read here
// in full. Only what the writer makes is read: regular files with short plain
// names, each once, followed by the end-of-archive blocks and nothing else.
struct TarMember {
  std::string name;
  std::span<const std::uint8_t> data;  // a view into the archive
};

inline constexpr std::size_t kTarMembersMax = 8;
inline constexpr std::size_t kTarNameMax = 64;

// The members in archive order; none, with error set to one short phrase, when
// archive is not such an archive.
std::optional<std::vector<TarMember>> ReadUstar(std::span<const std::uint8_t> archive,
                                                std::string& error);

// The archive of members (names as ReadUstar takes them; the caller checks).
std::vector<std::uint8_t> WriteUstar(const std::vector<TarMember>& members);

// True when name is a member name ReadUstar takes: letters, digits, '.', '-'
// and '_', not starting with '.', at most kTarNameMax characters.
bool IsTarMemberName(const std::string& name);
