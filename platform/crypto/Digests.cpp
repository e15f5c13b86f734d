/*
 * Computes digests and random bytes through libgcrypt, each path first asking CryptoLibraryReady.
 * Streamed hashing keeps a library context between Update calls until Finish reads it, while the
 * one-shot functions share a template that hashes a whole buffer. When the library is not ready,
 * the digests come back as zeros.
 */
#include "platform/crypto/Digests.h"

#include <gcrypt.h>

#include <cstdio>

#include "platform/crypto/CryptoLibrary.h"

struct Sha256::Handle {
  // Stays null when the library is not ready or the open fails; Update and Finish test for that.
  gcry_md_hd_t md = nullptr;
  ~Handle() {
    if (md != nullptr) gcry_md_close(md);
  }
};

Sha256::Sha256() : handle_(std::make_unique<Handle>()) {
  if (CryptoLibraryReady()) gcry_md_open(&handle_->md, GCRY_MD_SHA256, 0);
}

Sha256::~Sha256() = default;

void Sha256::Update(std::span<const std::uint8_t> data) {
  if (handle_->md != nullptr && !data.empty()) gcry_md_write(handle_->md, data.data(), data.size());
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  if (handle_->md == nullptr) return digest;
  // Reading finalises the context, and the returned pointer belongs to it, so the bytes are copied
  // out.
  const unsigned char* value = gcry_md_read(handle_->md, GCRY_MD_SHA256);
  if (value != nullptr) std::copy(value, value + digest.size(), digest.begin());
  return digest;
}

namespace {

// Digest must be as long as the algorithm's output, because the library is given no buffer size.
template <typename Digest>
Digest HashOf(int algorithm, std::span<const std::uint8_t> data) {
  Digest digest{};
  if (CryptoLibraryReady()) gcry_md_hash_buffer(algorithm, digest.data(), data.data(), data.size());
  return digest;
}

}  // namespace

Sha256Digest Sha256Of(std::span<const std::uint8_t> data) {
  return HashOf<Sha256Digest>(GCRY_MD_SHA256, data);
}

std::string Sha256Hex(std::span<const std::uint8_t> data) {
  const Sha256Digest digest = Sha256Of(data);
  std::string text;
  text.reserve(2 * digest.size());
  for (const std::uint8_t b : digest) {
    // Two digits and the terminator snprintf adds; 0x0A gives "0a".
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", b);
    text += pair;
  }
  return text;
}

Blake2b512Digest Blake2b512Of(std::span<const std::uint8_t> data) {
  return HashOf<Blake2b512Digest>(GCRY_MD_BLAKE2B_512, data);
}

Blake2b256Digest Blake2b256Of(std::span<const std::uint8_t> data) {
  return HashOf<Blake2b256Digest>(GCRY_MD_BLAKE2B_256, data);
}

void RandomBytes(std::span<std::uint8_t> out) {
  if (CryptoLibraryReady() && !out.empty()) {
    gcry_randomize(out.data(), out.size(), GCRY_STRONG_RANDOM);
  }
}
