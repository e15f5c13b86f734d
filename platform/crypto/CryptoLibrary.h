#pragma once

// libgcrypt must be initialised once per process before its first use; every
// function of this folder calls this first. False when the library is older
// than the one the program was built for (then nothing verifies).
bool CryptoLibraryReady();
