#pragma once

#include <string>
#include <vector>

#include "firmware/Minisign.h"

// The public keys packages are checked against: every "*.pub" of the keys
// folders installed with the program, and the files the user names.
struct TrustedKeys {
  std::vector<MinisignPublicKey> keys;
  std::vector<std::string> files;     // the file each key came from
  std::vector<std::string> problems;  // "FILE: why" for each file that is no public key
};

// Folders that do not exist are skipped; a named file that is no key is a
// problem the caller reports. Two different keys with one key id are both left
// out, each a problem: a package's key is found by its id, so such a set would
// check a package against whichever came first.
TrustedKeys LoadTrustedKeys(const std::vector<std::string>& folders,
                            const std::vector<std::string>& files);

// Adds more's keys to into. A key of more whose id a different key of into
// already has is not added: it is a problem of more's (the same key twice is
// simply one key).
void AddTrustedKeys(TrustedKeys& into, TrustedKeys& more);
