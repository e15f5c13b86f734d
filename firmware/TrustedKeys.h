#pragma once

#include <string>
#include <vector>

#include "firmware/Minisign.h"

// The public keys packages are checked against: every "*.pub" of the keys
// folders installed with the program, and the files the user names.
struct TrustedKeys {
  std::vector<MinisignPublicKey> keys;
  std::vector<std::string> problems;  // "FILE: why" for each file that is no public key
};

// Folders that do not exist are skipped; a named file that is no key is a
// problem the caller reports.
TrustedKeys LoadTrustedKeys(const std::vector<std::string>& folders,
                            const std::vector<std::string>& files);
