#include "platform/crypto/Scrypt.h"

#include <gcrypt.h>

#include "platform/crypto/CryptoLibrary.h"

bool ScryptDerive(std::string_view password, std::span<const std::uint8_t> salt, std::uint64_t n,
                  std::uint32_t p, std::span<std::uint8_t> out) {
  // minisign's own keys take N = 2^20 and p = 1 (1 GiB); a key file asking for
  // more would only make the program wait and swap.
  if (!CryptoLibraryReady() || n < 2 || n > kScryptMaxN || p == 0 || p > kScryptMaxP) return false;
  // libgcrypt takes N as the sub-algorithm and p as the iteration count; r is 8.
  return gcry_kdf_derive(password.data(), password.size(), GCRY_KDF_SCRYPT, static_cast<int>(n),
                         salt.data(), salt.size(), p, out.size(), out.data()) == 0;
}
