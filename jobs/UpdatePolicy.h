#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "bootloader/DeviceDetails.h"
#include "bootloader/Requests.h"
#include "firmware/Minisign.h"

// What an update may take: set by the front end from its options and settings.
// The default takes raw images as it always has, and packages signed by the
// keys given.
struct UpdatePolicy {
  std::vector<MinisignPublicKey> trustedKeys;
  bool requireSigned = false;   // refuse raw images: only signed packages
  bool allowOlder = false;      // a package older than the device's build
  bool allowReinstall = false;  // a package of the device's own build
  // The rollback floor the bootloader cannot keep: the highest package
  // sequence the unit (by its identity record) is recorded to have passed
  // with for the processor, where the front end keeps such records (the
  // line's database); none or nullopt: no floor. A lower sequence is older.
  std::function<std::optional<std::uint64_t>(const DeviceDetails&, Processor)> recordedSequence =
      nullptr;
};
