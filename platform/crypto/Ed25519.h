#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Seed = std::array<std::uint8_t, 32>;  // the secret half of a key pair
using Ed25519Signature = std::array<std::uint8_t, 64>;

// True when signature is publicKey's Ed25519 signature of message (RFC 8032,
// pure: the message itself, which may be a prehash the caller made).
bool Ed25519Verify(const Ed25519PublicKey& publicKey, std::span<const std::uint8_t> message,
                   const Ed25519Signature& signature);

// The signature of message by the key pair of seed; none when the library fails.
std::optional<Ed25519Signature> Ed25519Sign(const Ed25519Seed& seed,
                                            std::span<const std::uint8_t> message);

// The public key that belongs to seed.
std::optional<Ed25519PublicKey> Ed25519PublicKeyOf(const Ed25519Seed& seed);
