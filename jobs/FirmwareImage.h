#pragma once

#include <cstdint>
#include <memory>

// A firmware image as the update jobs write it: the file's bytes followed by
// 0x00 up to the next multiple of FlashBlockSize.
using ImageBuffer = std::unique_ptr<std::uint8_t[]>;

// Loads the whole file. On true, buffer owns the padded image and paddedSize
// holds its size (a non-zero multiple of FlashBlockSize). On false nothing is
// handed over and both out places keep their values: the file could not be
// opened, is not a regular file, is empty, could not be read, would not fit in
// memory, or its padded size is above maxPaddedSize (pass the room between the
// target's base address and the end of the 32-bit address space, so that no
// block address wraps around).
bool LoadFirmwareImage(const char* fileName, ImageBuffer& buffer, std::uint32_t& paddedSize,
                       std::uint64_t maxPaddedSize);
