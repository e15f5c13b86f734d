#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/crypto/Ed25519.h"

// minisign's files: public keys, secret keys and signatures, read and written
// as minisign does, so that keys made with it sign packages here and packages
// signed here verify with `minisign -V`.

using MinisignKeyId = std::array<std::uint8_t, 8>;

// The key id as minisign prints it: 16 upper-case hexadecimal digits.
std::string KeyIdText(const MinisignKeyId& id);

struct MinisignPublicKey {
  MinisignKeyId id{};
  Ed25519PublicKey key{};
};

struct MinisignSecretKey {
  MinisignKeyId id{};
  Ed25519Seed seed{};
  Ed25519PublicKey publicKey{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED": over the BLAKE2b-512 of the data; "Ed": over the data
  MinisignKeyId id{};
  Ed25519Signature signature{};
  std::string trustedComment;
  Ed25519Signature globalSignature{};  // over signature and trusted comment
};

// Each parser returns nothing and sets error to one short phrase when text is
// not such a file.
// A public key file, or its base64 line alone (as `minisign -P` takes it).
std::optional<MinisignPublicKey> ParseMinisignPublicKey(std::string_view text, std::string& error);
// A secret key file; password only for an encrypted one (ignored otherwise).
std::optional<MinisignSecretKey> ParseMinisignSecretKey(std::string_view text,
                                                        std::string_view password,
                                                        std::string& error);
std::optional<MinisignSignature> ParseMinisignSignature(std::string_view text, std::string& error);

// Both of a signature's checks: the data's and the trusted comment's.
bool MinisignVerify(const MinisignPublicKey& key, const MinisignSignature& signature,
                    std::span<const std::uint8_t> data);

// A prehashed signature file of data, as `minisign -S` writes one; none when the
// library fails or a comment holds a line break.
std::optional<std::string> MinisignSign(const MinisignSecretKey& key,
                                        std::span<const std::uint8_t> data,
                                        std::string_view trustedComment);

// The public key file that belongs to key.
std::string MinisignPublicKeyFile(const MinisignPublicKey& key);
