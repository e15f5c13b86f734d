/*
 * Computes SHA-256 piecewise through Windows CNG: construction opens the provider and a hash
 * object, Update feeds it, HexDigest finishes it. A failed setup or update sets a flag that stops
 * further hashing, and callers learn of it only through HexDigest's empty string.
 */
#include <windows.h>
// windows.h first: bcrypt.h builds on its types.
#include <bcrypt.h>

#include "platform/Sha256.h"

namespace {

bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

}  // namespace

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool failed = false;

  State() {
    failed =
        !Succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !Succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  }
  // The hash goes before the provider it was created from; either may be null after a failed
  // setup.
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

void Sha256::Update(const std::uint8_t* data, std::size_t size) {
  // BCryptHashData takes at most 4 GiB - 1 at once.
  constexpr std::size_t kPiece = 1u << 30;
  while (!state_->failed && size > 0) {
    // 2.5 GiB goes in as 1, 1 and 0.5 GiB.
    const std::size_t n = size < kPiece ? size : kPiece;
    state_->failed = !Succeeded(
        BCryptHashData(state_->hash, const_cast<PUCHAR>(data), static_cast<ULONG>(n), 0));
    data += n;
    size -= n;
  }
}

// Call once, last: finishing ends the hash object, which was not created reusable.
std::string Sha256::HexDigest() {
  std::uint8_t digest[32];
  if (state_->failed || !Succeeded(BCryptFinishHash(state_->hash, digest, sizeof digest, 0))) {
    return {};
  }
  return HexOf(digest, sizeof digest);
}
