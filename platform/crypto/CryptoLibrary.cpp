#include "platform/crypto/CryptoLibrary.h"

#include <gcrypt.h>

namespace {

bool Initialise() {
  if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
  // Nothing here holds a secret that must stay out of swap but a signing key
  // for the few milliseconds of a pack; secure memory would need privileges.
  gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  return true;
}

}  // namespace

bool CryptoLibraryReady() {
  // A function-local static: initialised once even when two threads ask first.
  static const bool ready = Initialise();
  return ready;
}
