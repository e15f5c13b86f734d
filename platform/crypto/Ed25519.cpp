/*
 * Signs, verifies and derives public keys by translating fixed-size byte arrays into libgcrypt
 * S-expressions and back. The public functions check CryptoLibraryReady before they call the
 * helpers, which do not check it themselves. Every library object goes into an owning pointer at
 * once, so each early return releases what was built. A failed step ends in false or nullopt,
 * never in a partly filled result.
 */
#include "platform/crypto/Ed25519.h"

#include <gcrypt.h>

#include <algorithm>
#include <memory>

#include "platform/crypto/CryptoLibrary.h"

namespace {

struct SexpRelease {
  void operator()(gcry_sexp_t s) const { gcry_sexp_release(s); }
};
using Sexp = std::unique_ptr<gcry_sexp, SexpRelease>;

struct MpiRelease {
  void operator()(gcry_mpi_t m) const { gcry_mpi_release(m); }
};
using Mpi = std::unique_ptr<gcry_mpi, MpiRelease>;

struct ContextRelease {
  void operator()(gcry_ctx_t c) const { gcry_ctx_release(c); }
};
using Context = std::unique_ptr<gcry_context, ContextRelease>;

// Each %b in format consumes an int length and then a pointer. The arguments pass through C
// varargs, where nothing converts them, so callers cast size() to int. A failed build gives an
// empty Sexp, which callers must test.
template <typename... Args>
Sexp Build(const char* format, Args... args) {
  gcry_sexp_t built = nullptr;
  if (gcry_sexp_build(&built, nullptr, format, args...) != 0) return nullptr;
  return Sexp(built);
}

// The message as EdDSA data: pure Ed25519 hashes it with SHA-512 itself.
Sexp Data(std::span<const std::uint8_t> message) {
  return Build("(data(flags eddsa)(hash-algo sha512)(value %b))", static_cast<int>(message.size()),
               message.data());
}

// The seed goes in as d unchanged; with the eddsa flag the library derives the signing scalar from
// it by hashing.
Sexp PrivateKey(const Ed25519Seed& seed) {
  return Build("(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))",
               static_cast<int>(seed.size()), seed.data());
}

// Copies the value of token in s; false unless it has exactly out.size() bytes.
bool TokenBytes(gcry_sexp_t s, const char* token, std::span<std::uint8_t> out) {
  const Sexp found(gcry_sexp_find_token(s, token, 0));
  if (!found) return false;
  std::size_t length = 0;
  // Element 0 is the token's name, so the value is element 1. The pointer reaches into found,
  // hence the copy before found is released.
  const char* data = gcry_sexp_nth_data(found.get(), 1, &length);
  if (data == nullptr || length != out.size()) return false;
  std::copy(data, data + length, out.begin());
  return true;
}

}  // namespace

bool Ed25519Verify(const Ed25519PublicKey& publicKey, std::span<const std::uint8_t> message,
                   const Ed25519Signature& signature) {
  if (!CryptoLibraryReady()) return false;
  const Sexp key = Build("(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))",
                         static_cast<int>(publicKey.size()), publicKey.data());
  // The 64 bytes are r in 0 to 31, then s in 32 to 63; Ed25519Sign fills them in the same order.
  const Sexp sig =
      Build("(sig-val(eddsa(r %b)(s %b)))", 32, signature.data(), 32, signature.data() + 32);
  const Sexp data = Data(message);
  if (!key || !sig || !data) return false;
  // Zero means the signature matches; a mismatch and any other library error both give false.
  return gcry_pk_verify(sig.get(), data.get(), key.get()) == 0;
}

std::optional<Ed25519Signature> Ed25519Sign(const Ed25519Seed& seed,
                                            std::span<const std::uint8_t> message) {
  if (!CryptoLibraryReady()) return std::nullopt;
  const Sexp key = PrivateKey(seed);
  const Sexp data = Data(message);
  if (!key || !data) return std::nullopt;
  gcry_sexp_t signed_ = nullptr;
  if (gcry_pk_sign(&signed_, data.get(), key.get()) != 0) return std::nullopt;
  const Sexp result(signed_);
  Ed25519Signature signature{};
  if (!TokenBytes(result.get(), "r", std::span(signature).first(32)) ||
      !TokenBytes(result.get(), "s", std::span(signature).last(32))) {
    return std::nullopt;
  }
  return signature;
}

std::optional<Ed25519PublicKey> Ed25519PublicKeyOf(const Ed25519Seed& seed) {
  if (!CryptoLibraryReady()) return std::nullopt;
  const Sexp key = PrivateKey(seed);
  if (!key) return std::nullopt;
  gcry_ctx_t made = nullptr;
  if (gcry_mpi_ec_new(&made, key.get(), nullptr) != 0) return std::nullopt;
  const Context context(made);
  // "q@eddsa" asks for the public point in its compressed EdDSA encoding. The last argument, 1,
  // requests a copy, which Mpi then owns apart from the context.
  const Mpi point(gcry_mpi_ec_get_mpi("q@eddsa", context.get(), 1));
  if (!point) return std::nullopt;
  Ed25519PublicKey publicKey{};
  std::size_t written = 0;
  // Only a value that fills all 32 bytes is accepted, since a shorter one would leave the tail of
  // the array zero.
  if (gcry_mpi_print(GCRYMPI_FMT_USG, publicKey.data(), publicKey.size(), &written, point.get()) !=
          0 ||
      written != publicKey.size()) {
    return std::nullopt;
  }
  return publicKey;
}
