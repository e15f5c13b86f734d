#pragma once

#include <array>
#include <cstdint>

#include "bootloader/Requests.h"

// The 8-byte data stage of a block-address request: the block's flash address,
// most significant byte first, then four zero bytes.
using BlockAddress = std::array<std::uint8_t, kBlockAddressSize>;

constexpr BlockAddress MakeBlockAddress(std::uint32_t address) {
  return {static_cast<std::uint8_t>(address >> 24),
          static_cast<std::uint8_t>(address >> 16),
          static_cast<std::uint8_t>(address >> 8),
          static_cast<std::uint8_t>(address),
          0,
          0,
          0,
          0};
}
