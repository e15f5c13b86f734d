/*
 * Turns a release's inputs into a signed package. PackSigned has ManifestFor measure and hash the
 * images, renders the manifest as text, signs that text and hands it to BuildPackage with views of
 * the same images.
 */
#include "firmware/PackageBuilder.h"

#include "platform/crypto/Digests.h"

Manifest ManifestFor(const PackInput& input) {
  Manifest m;
  m.device = input.device;
  m.hardware = input.hardware;
  m.sequence = input.sequence;
  m.notes = input.notes;
  for (const PackInput::Image& image : input.images) {
    m.images.push_back({image.cpu, image.version, image.bytes.size(), Sha256Hex(image.bytes)});
  }
  return m;
}

// The views point into input.images, so input must stay alive and unchanged while the result is
// used.
std::vector<PackageImage> PackImages(const PackInput& input) {
  std::vector<PackageImage> images;
  for (const PackInput::Image& image : input.images) images.push_back({image.cpu, image.bytes});
  return images;
}

std::string PackageTrustedComment(const Manifest& manifest) {
  std::string text = "vela firmware package, release " + std::to_string(manifest.sequence);
  for (const ManifestImage& image : manifest.images) {
    text +=
        std::string(", ") + PackageCpuName(image.cpu) + " " + FirmwareVersionText(image.version);
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> PackSigned(const PackInput& input,
                                                    const MinisignSecretKey& key) {
  const Manifest manifest = ManifestFor(input);
  // Rendered once: the bytes signed must be the bytes packed, or the signature would not verify.
  const std::string text = ManifestText(manifest);
  const std::optional<std::string> signature =
      MinisignSign(key, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                   PackageTrustedComment(manifest));
  if (!signature) return std::nullopt;
  return BuildPackage(text, *signature, PackImages(input));
}
