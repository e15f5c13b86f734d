/*
 * Checks the bytes of a package and builds such bytes. CheckPackage goes from the archive to the
 * signature, then to the manifest and last to the images, and each stage relies on what the one
 * before it proved. The signature covers the manifest alone; the images are covered through the
 * sizes and SHA-256 sums the manifest gives. Image data is not copied: the result points into the
 * caller's bytes, which must outlive it.
 */
#include "firmware/Package.h"

#include <algorithm>
#include <cctype>

#include "firmware/Ustar.h"
#include "platform/crypto/Digests.h"

namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view Text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

const TarMember* Find(const std::vector<TarMember>& members, const std::string& name) {
  const auto it = std::find_if(members.begin(), members.end(),
                               [&](const TarMember& m) { return m.name == name; });
  return it == members.end() ? nullptr : &*it;
}

// check comes by value, so a refusal keeps what was already learned, such as keyId, while package
// stays empty because only the last step fills it.
PackageCheck Refused(PackageCheck check, PackageProblem problem, std::string detail) {
  check.problem = problem;
  check.detail = std::move(detail);
  return check;
}

}  // namespace

std::string ImageMemberName(PackageCpu cpu) {
  return std::string(PackageCpuName(cpu)) + ".bin";
}

bool IsPackageFile(std::string_view fileName, std::span<const std::uint8_t> head) {
  constexpr std::string_view ext = kPackageExtension;
  if (fileName.size() >= ext.size()) {
    const std::string_view tail = fileName.substr(fileName.size() - ext.size());
    const bool same = std::equal(tail.begin(), tail.end(), ext.begin(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == b;
    });
    if (same) return true;
  }
  // The length is given because the text holds a NUL, and the literal is split because \0 followed
  // directly by 00 would read as one octal escape.
  constexpr std::string_view magic(
      "ustar\0"
      "00",
      8);
  // 257 + 8 = 265 bytes are needed; a shorter head is no archive, and a subspan past its end would
  // be undefined.
  return head.size() >= 265 && Text(head.subspan(257, 8)) == magic;
}

// The pointer is into images and lasts only as long as that vector is unchanged; null means the
// package has no image for cpu.
const PackageImage* CheckedPackage::ImageFor(PackageCpu cpu) const {
  for (const PackageImage& image : images) {
    if (image.cpu == cpu) return &image;
  }
  return nullptr;
}

PackageCheck CheckPackage(std::span<const std::uint8_t> bytes,
                          std::span<const MinisignPublicKey> trusted) {
  PackageCheck check;
  std::string error;
  const std::optional<std::vector<TarMember>> members = ReadUstar(bytes, error);
  if (!members) return Refused(check, PackageProblem::kNotPackage, error);
  const TarMember* manifestMember = Find(*members, kManifestMember);
  const TarMember* signatureMember = Find(*members, kSignatureMember);
  if (manifestMember == nullptr) {
    return Refused(check, PackageProblem::kNotPackage, "it holds no manifest.json");
  }
  if (signatureMember == nullptr) {
    return Refused(check, PackageProblem::kNotPackage, "it holds no manifest.json.minisig");
  }

  const std::optional<MinisignSignature> signature =
      ParseMinisignSignature(Text(signatureMember->data), error);
  if (!signature)
    return Refused(check, PackageProblem::kSignatureFile, "its signature is " + error);
  // Set before the key lookup, so that a refusal for an unknown key still tells the caller which
  // id the signature names.
  check.keyId = signature->id;
  const auto key = std::find_if(trusted.begin(), trusted.end(),
                                [&](const MinisignPublicKey& k) { return k.id == signature->id; });
  if (key == trusted.end()) {
    return Refused(check, PackageProblem::kUntrustedKey,
                   "no trusted key has the id " + KeyIdText(signature->id));
  }
  // The raw member bytes are verified before ParseManifest sees them, so nothing below works on an
  // unsigned manifest.
  if (!MinisignVerify(*key, *signature, manifestMember->data)) {
    return Refused(check, PackageProblem::kBadSignature,
                   "the signature of manifest.json or of its trusted comment does not verify");
  }

  std::optional<Manifest> manifest = ParseManifest(Text(manifestMember->data), error);
  if (!manifest) return Refused(check, PackageProblem::kManifest, error);
  CheckedPackage package;
  // This loop refuses members the manifest does not name, the next one images the archive lacks.
  // ReadUstar has already refused repeated names, so Find cannot have two to pick from.
  for (const TarMember& m : *members) {
    const bool named =
        m.name == kManifestMember || m.name == kSignatureMember ||
        std::any_of(manifest->images.begin(), manifest->images.end(),
                    [&](const ManifestImage& i) { return ImageMemberName(i.cpu) == m.name; });
    if (!named)
      return Refused(check, PackageProblem::kMembers,
                     "it holds " + m.name + ", which the manifest does not name");
  }
  for (const ManifestImage& image : manifest->images) {
    const std::string name = ImageMemberName(image.cpu);
    const TarMember* member = Find(*members, name);
    if (member == nullptr) {
      return Refused(check, PackageProblem::kMembers,
                     "the manifest names " + name + ", which it lacks");
    }
    if (member->data.size() != image.size) {
      return Refused(check, PackageProblem::kImageSize,
                     name + " is " + std::to_string(member->data.size()) +
                         " bytes, the manifest says " + std::to_string(image.size));
    }
    if (Sha256Hex(member->data) != image.sha256) {
      return Refused(check, PackageProblem::kImageChecksum,
                     name + " does not have the SHA-256 the manifest gives");
    }
    package.images.push_back({image.cpu, member->data});
  }
  package.manifestSha256 = Sha256Hex(manifestMember->data);
  package.keyId = signature->id;
  package.trustedComment = signature->trustedComment;
  package.manifest = std::move(*manifest);
  // Reached only when every check passed: package has a value exactly when problem is still kNone.
  check.package = std::move(package);
  return check;
}

// Checks nothing itself: signature must be over exactly these manifest bytes, or CheckPackage
// refuses the result.
std::vector<std::uint8_t> BuildPackage(std::string_view manifest, std::string_view signature,
                                       const std::vector<PackageImage>& images) {
  std::vector<TarMember> members = {{kManifestMember, Bytes(manifest)},
                                    {kSignatureMember, Bytes(signature)}};
  for (const PackageImage& image : images)
    members.push_back({ImageMemberName(image.cpu), image.bytes});
  return WriteUstar(members);
}
