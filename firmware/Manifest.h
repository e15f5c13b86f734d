#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A package's manifest (docs/firmware-packages.md): what the package is for and
// what each image must be. The signature covers its bytes; the images are
// bound to it by size and SHA-256.
inline constexpr int kManifestFormat = 1;
inline constexpr std::size_t kManifestMaxBytes = 64 * 1024;

enum class PackageCpu { kDsp, kUi };

// "dsp" or "ui": the manifest's key, and the image's member name without ".bin".
const char* PackageCpuName(PackageCpu cpu);

// A build as the identity record reports it: four numbers, and for the DSP the
// kind letter ('d' or 'r'; 0 for the UI, which has none).
struct FirmwareVersion {
  std::array<int, 4> numbers{};
  char kind = 0;
  friend bool operator==(const FirmwareVersion&, const FirmwareVersion&) = default;
};

// "1.2.3.4 r" for the DSP, "2.0.1.7" for the UI; none when text is not that form.
std::optional<FirmwareVersion> ParseFirmwareVersion(std::string_view text, PackageCpu cpu);
std::string FirmwareVersionText(const FirmwareVersion& version);

struct ManifestImage {
  PackageCpu cpu = PackageCpu::kDsp;
  FirmwareVersion version;
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

struct Manifest {
  int format = kManifestFormat;
  std::string device;                 // the identity record's device identification
  std::vector<std::string> hardware;  // hardware versions it fits, "major.minor"
  std::uint64_t sequence = 0;         // release sequence number
  std::string notes;
  std::vector<ManifestImage> images;  // at most one per processor, DSP first

  const ManifestImage* ImageFor(PackageCpu cpu) const;
};

// The manifest in text; none, with error set, when it is not one this program
// knows (not JSON, too large or deep, a field missing or of the wrong type, an
// unknown field or format version).
std::optional<Manifest> ParseManifest(std::string_view text, std::string& error);
// The manifest as the packer writes it: JSON, two-space indent, final newline.
std::string ManifestText(const Manifest& manifest);
