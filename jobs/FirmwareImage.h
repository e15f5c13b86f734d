#pragma once

#include <cstdint>
#include <memory>

// A firmware image as the update jobs write it: the file's bytes followed by
// 0x00 up to the next multiple of FlashBlockSize.
using ImageBuffer = std::unique_ptr<std::uint8_t[]>;

// Why a firmware image file was refused at load ("Error Open!").
enum class ImageProblem {
  kNone,
  kMissing,     // no file of that name
  kFolder,      // the name is a folder
  kNotAFile,    // a device, FIFO or socket: nothing with a size to load
  kEmpty,       // 0 bytes
  kUnreadable,  // it could not be opened or read
  kReadShort,   // the read did not deliver exactly the file's size
  kTooLarge,    // it does not fit the processor's address range
  kNoMemory,    // no memory to hold it
  // A package (*.vfw) larger than any package may be.
  kPackageTooLarge,
};

// What a load found, for the front ends' explanation of a refusal.
struct ImageLoadReport {
  ImageProblem problem = ImageProblem::kNone;
  std::uint64_t size = 0;       // the file's size, once it was taken
  std::uint64_t bytesRead = 0;  // what the read delivered
};

// Loads the whole file. On true, buffer owns the padded image and paddedSize
// holds its size (a non-zero multiple of FlashBlockSize). On false nothing is
// handed over and both out places keep their values: the file could not be
// opened, is not a regular file, is empty, could not be read, its read did not
// deliver exactly its size (a file whose size says more than it holds, as many
// files under /sys and /proc do, or one that changed while it was read), would
// not fit in memory, or its padded size is above maxPaddedSize (pass the room
// between the target's base address and the end of the 32-bit address space,
// so that no block address wraps around). report, when given, says which.
bool LoadFirmwareImage(const char* fileName, ImageBuffer& buffer, std::uint32_t& paddedSize,
                       std::uint64_t maxPaddedSize, ImageLoadReport* report = nullptr);
