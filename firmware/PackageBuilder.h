#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "firmware/Manifest.h"
#include "firmware/Minisign.h"
#include "firmware/Package.h"

// What a release engineer puts into a package.
struct PackInput {
  std::string device;
  std::vector<std::string> hardware;
  std::uint64_t sequence = 0;
  std::string notes;
  struct Image {
    PackageCpu cpu;
    FirmwareVersion version;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Image> images;  // DSP first when both
};

// The manifest of input: each image's size and SHA-256 taken from its bytes.
Manifest ManifestFor(const PackInput& input);

// The images of input as BuildPackage takes them (views into input).
std::vector<PackageImage> PackImages(const PackInput& input);

// The trusted comment the packer signs: what the package is, in one line.
std::string PackageTrustedComment(const Manifest& manifest);

// A signed package of input; none when signing fails.
std::optional<std::vector<std::uint8_t>> PackSigned(const PackInput& input,
                                                    const MinisignSecretKey& key);
