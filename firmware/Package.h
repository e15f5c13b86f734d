#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/Manifest.h"
#include "firmware/Minisign.h"

// A firmware package (docs/firmware-packages.md): a ustar archive of the
// manifest, its minisign signature and one image per processor it names.
inline constexpr char kPackageExtension[] = ".vfw";
inline constexpr char kManifestMember[] = "manifest.json";
inline constexpr char kSignatureMember[] = "manifest.json.minisig";
// Larger than any package of two 1 MiB images; a larger file is refused unread.
inline constexpr std::uint64_t kPackageMaxBytes = 64ull * 1024 * 1024;

// "dsp.bin" or "ui.bin".
std::string ImageMemberName(PackageCpu cpu);

// True when a file is to be read as a package: its name ends in ".vfw" (any
// case), or its first bytes are a ustar header. Anything else is a raw image.
bool IsPackageFile(std::string_view fileName, std::span<const std::uint8_t> head);

enum class PackageProblem {
  kNone,
  kNotPackage,     // not a ustar archive of the expected members
  kSignatureFile,  // the signature member is not a minisign signature
  kUntrustedKey,   // signed by a key that no trusted key file holds
  kBadSignature,   // the signature or its trusted comment does not verify
  kManifest,       // signed, but not a manifest this program knows
  kMembers,        // an image the manifest names is missing, or one it does not name is there
  kImageSize,      // an image's size differs from the manifest's
  kImageChecksum,  // an image's SHA-256 differs from the manifest's
};

struct PackageImage {
  PackageCpu cpu;
  std::span<const std::uint8_t> bytes;  // a view into the package's bytes
};

struct CheckedPackage {
  Manifest manifest;
  std::string manifestSha256;
  MinisignKeyId keyId{};
  std::string trustedComment;
  std::vector<PackageImage> images;  // checked against the manifest

  const PackageImage* ImageFor(PackageCpu cpu) const;
};

struct PackageCheck {
  PackageProblem problem = PackageProblem::kNone;
  std::string detail;                  // one phrase for a refusal
  std::optional<MinisignKeyId> keyId;  // once the signature was read
  std::optional<CheckedPackage> package;
};

// Every check of a package that needs no device: the container, the signature
// by one of the trusted keys, the manifest, each image's size and SHA-256. The
// images of the result are views into bytes.
PackageCheck CheckPackage(std::span<const std::uint8_t> bytes,
                          std::span<const MinisignPublicKey> trusted);

// The package of a manifest, its signature file and the images it names.
std::vector<std::uint8_t> BuildPackage(std::string_view manifest, std::string_view signature,
                                       const std::vector<PackageImage>& images);
