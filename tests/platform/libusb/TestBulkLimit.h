#pragma once

#include <cstdint>

#include "transport/Transfers.h"

// Shortens BulkWrite's limit for a scope: libusb waits in real time, and a test
// of a transfer that never ends should not wait the product's 10 s.
class ScopedBulkLimit {
 public:
  explicit ScopedBulkLimit(std::uint32_t ms) { SetBulkLimitMsForTesting(ms); }
  ~ScopedBulkLimit() { SetBulkLimitMsForTesting(0); }
  ScopedBulkLimit(const ScopedBulkLimit&) = delete;
  ScopedBulkLimit& operator=(const ScopedBulkLimit&) = delete;
};
