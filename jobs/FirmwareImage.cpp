#include "jobs/FirmwareImage.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

#include "bootloader/Requests.h"

bool LoadFirmwareImage(const char* fileName, ImageBuffer& buffer, std::uint32_t& paddedSize,
                       std::uint64_t maxPaddedSize) {
  if (fileName == nullptr || fileName[0] == '\0') return false;
  const std::filesystem::path path(fileName);

  // Only regular files: opening a FIFO would wait for a writer, and a folder
  // has no bytes to load.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || ec) return false;

  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  file.seekg(0, std::ios::end);
  const std::streamoff end = file.tellg();
  if (end <= 0 || !file) return false;
  file.seekg(0, std::ios::beg);
  if (!file) return false;

  const std::uint64_t size = static_cast<std::uint64_t>(end);
  const std::uint64_t padded = (size + FlashBlockSize - 1) / FlashBlockSize * FlashBlockSize;
  if (padded > UINT32_MAX || padded > maxPaddedSize) return false;

  ImageBuffer loaded(new (std::nothrow) std::uint8_t[padded]);
  if (!loaded) return false;

  file.read(reinterpret_cast<char*>(loaded.get()), static_cast<std::streamsize>(size));
  const std::streamsize got = file.gcount();
  if (got <= 0) return false;
  // The padding, and whatever a short read left, is 0x00. Only that part is
  // filled: zeroing the whole image first would be a second pass over it.
  std::memset(loaded.get() + got, 0,
              static_cast<std::size_t>(padded - static_cast<std::uint64_t>(got)));

  buffer = std::move(loaded);
  paddedSize = static_cast<std::uint32_t>(padded);
  return true;
}
