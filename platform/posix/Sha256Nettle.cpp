/*
 * Hashes incrementally with Nettle; the context lives behind state_, and sha256_digest resets it,
 * so an Update after HexDigest begins a new message.
 */
#include <nettle/sha2.h>

#include "platform/Sha256.h"

struct Sha256::State {
  sha256_ctx context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  sha256_init(&state_->context);
}

Sha256::~Sha256() = default;

void Sha256::Update(const std::uint8_t* data, std::size_t size) {
  sha256_update(&state_->context, size, data);
}

std::string Sha256::HexDigest() {
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&state_->context, sizeof digest, digest);
  return HexOf(digest, sizeof digest);
}
