#include "jobs/FirmwareImage.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

#include "bootloader/Requests.h"

namespace {

bool Refuse(ImageLoadReport* report, ImageProblem problem) {
  if (report != nullptr) report->problem = problem;
  return false;
}

// Only regular files: opening a FIFO would wait for a writer, and a folder
// has no bytes to load.
ImageProblem KindProblem(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return ImageProblem::kMissing;
  if (ec) return ImageProblem::kUnreadable;
  if (status.type() == std::filesystem::file_type::directory) return ImageProblem::kFolder;
  if (status.type() != std::filesystem::file_type::regular) return ImageProblem::kNotAFile;
  return ImageProblem::kNone;
}

// How many bytes a read of the file delivers, counted up to a limit well past
// anything a size of 0 could excuse.
std::uint64_t CountBytes(std::ifstream& file) {
  constexpr std::uint64_t kCountLimit = 1024 * 1024;
  char chunk[4096];
  std::uint64_t total = 0;
  while (total < kCountLimit && file.read(chunk, sizeof chunk)) total += sizeof chunk;
  return total + static_cast<std::uint64_t>(std::max<std::streamsize>(file.gcount(), 0));
}

}  // namespace

bool LoadFirmwareImage(const char* fileName, ImageBuffer& buffer, std::uint32_t& paddedSize,
                       std::uint64_t maxPaddedSize, ImageLoadReport* report) {
  if (report != nullptr) *report = ImageLoadReport{};
  if (fileName == nullptr || fileName[0] == '\0') return Refuse(report, ImageProblem::kMissing);
  const std::filesystem::path path(fileName);
  if (const ImageProblem kind = KindProblem(path); kind != ImageProblem::kNone) {
    return Refuse(report, kind);
  }

  std::ifstream file(path, std::ios::binary);
  if (!file) return Refuse(report, ImageProblem::kUnreadable);
  // The size the file system gives: files under /proc cannot seek to their end.
  std::error_code sizeError;
  const std::uint64_t size = std::filesystem::file_size(path, sizeError);
  if (sizeError) return Refuse(report, ImageProblem::kUnreadable);
  if (report != nullptr) report->size = size;
  if (size == 0) {
    // A size of 0 with text behind it (as under /proc) is a read that does not
    // match the size, not an empty file.
    const std::uint64_t got = CountBytes(file);
    if (report != nullptr) report->bytesRead = got;
    return Refuse(report, got > 0 ? ImageProblem::kReadShort : ImageProblem::kEmpty);
  }

  const std::uint64_t padded = (size + FlashBlockSize - 1) / FlashBlockSize * FlashBlockSize;
  if (padded > UINT32_MAX || padded > maxPaddedSize) return Refuse(report, ImageProblem::kTooLarge);

  ImageBuffer loaded(new (std::nothrow) std::uint8_t[padded]);
  if (!loaded) return Refuse(report, ImageProblem::kNoMemory);

  file.read(reinterpret_cast<char*>(loaded.get()), static_cast<std::streamsize>(size));
  const std::streamsize got = file.gcount();
  if (report != nullptr) report->bytesRead = got > 0 ? static_cast<std::uint64_t>(got) : 0;
  if (got <= 0 && file.bad()) return Refuse(report, ImageProblem::kUnreadable);
  // Anything but exactly the size the file claims would put bytes into flash
  // that are not the file's: zeros where a short read stopped, or the head of a
  // file that grew while it was read.
  if (static_cast<std::uint64_t>(got) != size || file.peek() != std::ifstream::traits_type::eof()) {
    return Refuse(report, ImageProblem::kReadShort);
  }
  // Only the padding is filled: zeroing the whole image first would be a
  // second pass over it.
  std::memset(loaded.get() + size, 0, static_cast<std::size_t>(padded - size));

  buffer = std::move(loaded);
  paddedSize = static_cast<std::uint32_t>(padded);
  return true;
}
