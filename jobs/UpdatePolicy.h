#pragma once

#include <vector>

#include "firmware/Minisign.h"

// What an update may take: set by the front end from its options and settings.
// The default takes raw images as it always has, and packages signed by the
// keys given.
struct UpdatePolicy {
  std::vector<MinisignPublicKey> trustedKeys;
  bool requireSigned = false;   // refuse raw images: only signed packages
  bool allowOlder = false;      // a package older than the device's build
  bool allowReinstall = false;  // a package of the device's own build
};
