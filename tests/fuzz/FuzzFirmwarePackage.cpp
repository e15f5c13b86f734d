// The package reader and the minisign parsers on any bytes: the first byte
// picks the reader (the whole package check, a signature file and its check, a
// public key file, base64, the manifest), the rest is its input. Nothing
// crashes, reads past its input or hangs; a package passes only with every
// image the manifest names, of its size; base64 decodes only canonical text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/Base64.h"
#include "firmware/Manifest.h"
#include "firmware/Minisign.h"
#include "firmware/Package.h"
#include "platform/crypto/Ed25519.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// The corpus's packages are signed by the key of this seed (all bytes 0x11)
// with the id 0x22 ... 0x22.
const MinisignPublicKey& FuzzKey() {
  static const MinisignPublicKey key = [] {
    Ed25519Seed seed;
    seed.fill(0x11);
    MinisignPublicKey k;
    k.id.fill(0x22);
    k.key = Ed25519PublicKeyOf(seed).value_or(Ed25519PublicKey{});
    return k;
  }();
  return key;
}

void CheckWholePackage(std::span<const std::uint8_t> input) {
  const std::vector<MinisignPublicKey> trusted = {FuzzKey()};
  const PackageCheck check = CheckPackage(input, trusted);
  FUZZ_REQUIRE((check.problem == PackageProblem::kNone) == check.package.has_value(),
               "a package comes with no problem, and only then");
  if (!check.package) {
    FUZZ_REQUIRE(!check.detail.empty(), "a refusal says why");
    return;
  }
  const CheckedPackage& p = *check.package;
  FUZZ_REQUIRE(p.images.size() == p.manifest.images.size(), "every named image is there");
  for (const ManifestImage& image : p.manifest.images) {
    const PackageImage* got = p.ImageFor(image.cpu);
    FUZZ_REQUIRE(got != nullptr && got->bytes.size() == image.size, "each image of its size");
    FUZZ_REQUIRE(got->bytes.data() >= input.data() &&
                     got->bytes.data() + got->bytes.size() <= input.data() + input.size(),
                 "images are views into the package");
  }
}

void CheckSignature(std::string_view text) {
  std::string error;
  const std::optional<MinisignSignature> s = ParseMinisignSignature(text, error);
  FUZZ_REQUIRE(s.has_value() || !error.empty(), "a refusal says why");
  if (!s) return;
  const std::vector<std::uint8_t> data(text.begin(), text.end());
  // A signature from the input cannot be the fuzz key's over the input itself.
  (void)MinisignVerify(FuzzKey(), *s, data);
}

void CheckBase64(std::string_view text) {
  const std::optional<std::vector<std::uint8_t>> decoded = Base64Decode(text);
  if (decoded) FUZZ_REQUIRE(Base64Encode(*decoded) == text, "only canonical text decodes");
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  FUZZ_REQUIRE(Base64Decode(Base64Encode(bytes)) == bytes, "encoding reads back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  std::string error;
  switch (data[0] % 5) {
    case 0:
      CheckWholePackage(input);
      break;
    case 1:
      CheckSignature(text);
      break;
    case 2: {
      const std::optional<MinisignPublicKey> key = ParseMinisignPublicKey(text, error);
      FUZZ_REQUIRE(key.has_value() || !error.empty(), "a refusal says why");
      if (key) {
        const std::optional<MinisignPublicKey> again =
            ParseMinisignPublicKey(MinisignPublicKeyFile(*key), error);
        FUZZ_REQUIRE(again && again->key == key->key && again->id == key->id, "a key reads back");
      }
      break;
    }
    case 3:
      CheckBase64(text);
      break;
    default: {
      const std::optional<Manifest> m = ParseManifest(text, error);
      FUZZ_REQUIRE(m.has_value() || !error.empty(), "a refusal says why");
      if (m)
        FUZZ_REQUIRE(ParseManifest(ManifestText(*m), error).has_value(), "a manifest reads back");
      break;
    }
  }
  return 0;
}
