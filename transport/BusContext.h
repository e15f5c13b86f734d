#pragma once

#include <optional>
#include <string>

#include "platform/DevicePlatform.h"

// The bus as one job sees it. Every transport operation that reaches the
// platform takes one, so jobs running side by side in one process each carry
// their own: which realisation carries the requests, which device the job may
// find, and what its discovery passed over. The operations without a context
// build one on the active platform (the single-job front ends).
struct BusContext {
  // The realisation the requests go to; null: the active platform at the time
  // of each call.
  DevicePlatform* platform = nullptr;
  // When set, discovery looks at the device at this path only (an empty path
  // names none): a job given a slot, or asked for one device, never finds,
  // opens or stops another.
  std::optional<std::string> onlyPath;
  // The last device this context's discovery passed over because this user may
  // not open it; empty when there was none. Written by FindBootloader.
  std::string deniedPath;
  // Whether FindBootloader ran on this context (so deniedPath says something).
  bool searched = false;
  // The path of the device the last FindBootloader on this context opened;
  // empty when it opened none.
  std::string foundPath;

  DevicePlatform& Platform() const { return platform != nullptr ? *platform : ActivePlatform(); }
};
