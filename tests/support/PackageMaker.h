#pragma once

// Keys and packages for the tests: a fresh key pair per call, a package of the
// simulated device's identity with chosen images, and its parts for tests that
// change one of them after signing.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "firmware/PackageBuilder.h"
#include "platform/crypto/Digests.h"
#include "platform/crypto/Ed25519.h"

inline std::span<const std::uint8_t> TextBytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct TestKey {
  MinisignSecretKey secret;
  MinisignPublicKey pub;
};

// Keys from a counter through SHA-256: distinct within a test program, and no
// draw on the library's random pool, whose first gathering on Windows (Wine)
// is slow and once held a test program's exit.
inline TestKey MakeTestKey() {
  static int made = 0;
  const std::string name = "vela test key " + std::to_string(++made);
  const Sha256Digest seed = Sha256Of(TextBytesOf(name));
  const Sha256Digest id = Sha256Of(TextBytesOf(name + " id"));
  TestKey key;
  std::copy(seed.begin(), seed.end(), key.secret.seed.begin());
  std::copy(id.begin(), id.begin() + 8, key.secret.id.begin());
  const std::optional<Ed25519PublicKey> pub = Ed25519PublicKeyOf(key.secret.seed);
  EXPECT_TRUE(pub.has_value());
  if (pub) key.secret.publicKey = *pub;
  key.pub = {key.secret.id, key.secret.publicKey};
  return key;
}

// The simulated device: deviceId "Vela bootloader, ORBIS 2014", hwVersion 0.2,
// DSP build 1.2.3.4 d, UI build 2.0.1.7.
inline constexpr char kSimDeviceId[] = "Vela bootloader, ORBIS 2014";

inline FirmwareVersion Version(const std::string& text, PackageCpu cpu) {
  const std::optional<FirmwareVersion> v = ParseFirmwareVersion(text, cpu);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(FirmwareVersion{});
}

inline PackInput SimPackInput(std::vector<std::uint8_t> dsp, std::vector<std::uint8_t> ui,
                              const std::string& dspVersion = "1.2.3.5 r",
                              const std::string& uiVersion = "2.0.1.8") {
  PackInput input;
  input.device = kSimDeviceId;
  input.hardware = {"0.1", "0.2"};
  input.sequence = 7;
  if (!dsp.empty()) {
    input.images.push_back({PackageCpu::kDsp, Version(dspVersion, PackageCpu::kDsp), dsp});
  }
  if (!ui.empty())
    input.images.push_back({PackageCpu::kUi, Version(uiVersion, PackageCpu::kUi), ui});
  return input;
}

inline std::span<const std::uint8_t> TextBytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A package's parts before they are put together.
struct PackageParts {
  std::string manifest;
  std::string signature;
  PackInput input;

  PackageParts(PackInput in, const TestKey& key) : input(std::move(in)) {
    const Manifest m = ManifestFor(input);
    manifest = ManifestText(m);
    signature =
        MinisignSign(key.secret, TextBytes(manifest), PackageTrustedComment(m)).value_or("");
  }
  std::vector<std::uint8_t> Build() const {
    return BuildPackage(manifest, signature, PackImages(input));
  }
};
