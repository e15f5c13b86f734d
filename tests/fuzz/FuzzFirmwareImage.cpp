// The firmware image loader on any content, any size and any kind of file: it
// loads a non-empty regular file whole and zero-padded to whole blocks, refuses
// everything else without handing anything over, and never waits on a file
// that has no end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "bootloader/Requests.h"
#include "jobs/FirmwareImage.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

enum class Kind {
  kRegular,
  kMissing,
  kFolder,
  kFifo,
  kLinkToRegular,
  kDanglingLink,
  kLinkToFifo,
  kCharacterDevice,
  kUnreadable,
  kSizeSaysMore,  // a sysfs file: its size says 4096, its read gives far less
  kCount
};

constexpr const char* kSysfsFile = "/sys/kernel/mm/transparent_hugepage/enabled";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const auto kind = static_cast<Kind>(data[0] % static_cast<int>(Kind::kCount));
  // The room above the base address, in blocks (0 = none): a small one makes
  // the size limit reachable.
  const std::uint64_t maxPadded = static_cast<std::uint64_t>(data[1]) * FlashBlockSize;
  const bool noLimit = data[2] >= 0x80;
  const std::uint8_t* content = data + 3;
  const std::size_t contentSize = size - 3;

  namespace fs = std::filesystem;
  const fs::path folder = FuzzScratchFolder();
  const fs::path regular = folder / "image.bin";
  const fs::path fifo = folder / "image.fifo";
  const fs::path chosen = folder / "chosen";
  std::error_code ec;
  for (const fs::path& p : {regular, fifo, chosen}) fs::remove_all(p, ec);
  std::ofstream(regular, std::ios::binary)
      .write(reinterpret_cast<const char*>(content), static_cast<std::streamsize>(contentSize));
  ::mkfifo(fifo.c_str(), 0600);

  fs::path asked = chosen;
  switch (kind) {
    case Kind::kRegular:
    case Kind::kCount:
      asked = regular;
      break;
    case Kind::kMissing:
      break;
    case Kind::kFolder:
      fs::create_directory(chosen, ec);
      break;
    case Kind::kFifo:
      asked = fifo;
      break;
    case Kind::kLinkToRegular:
      fs::create_symlink(regular, chosen, ec);
      break;
    case Kind::kDanglingLink:
      fs::create_symlink(folder / "nothing-here", chosen, ec);
      break;
    case Kind::kLinkToFifo:
      fs::create_symlink(fifo, chosen, ec);
      break;
    case Kind::kCharacterDevice:
      asked = "/dev/zero";
      break;
    case Kind::kUnreadable:
      // Root reads a mode-0 file all the same; the loader is then right to load it.
      asked = regular;
      fs::permissions(regular, fs::perms::none, ec);
      break;
    case Kind::kSizeSaysMore:
      if (!fs::is_regular_file(kSysfsFile, ec)) return 0;
      asked = kSysfsFile;
      break;
  }

  ImageBuffer buffer;
  std::uint32_t paddedSize = 0xDEADBEEF;
  const std::uint64_t limit = noLimit ? UINT64_MAX : maxPadded;
  ImageLoadReport report;
  const bool loaded = LoadFirmwareImage(asked.c_str(), buffer, paddedSize, limit, &report);
  FUZZ_REQUIRE(loaded == (report.problem == ImageProblem::kNone), "a refusal says why");
  if (kind == Kind::kSizeSaysMore) {
    // The size is not what the read delivers: never loaded, whatever the room.
    FUZZ_REQUIRE(!loaded && buffer == nullptr && paddedSize == 0xDEADBEEF,
                 "a file that reads short is refused");
    FUZZ_REQUIRE(
        report.problem == ImageProblem::kReadShort || report.problem == ImageProblem::kTooLarge,
        "refused as short (or as too large for a small room)");
    return 0;
  }

  const bool regularContent = kind == Kind::kRegular || kind == Kind::kCount ||
                              kind == Kind::kLinkToRegular ||
                              (kind == Kind::kUnreadable && ::access(regular.c_str(), R_OK) == 0);
  const std::uint64_t padded = (static_cast<std::uint64_t>(contentSize) + FlashBlockSize - 1) /
                               FlashBlockSize * FlashBlockSize;
  const bool expected = regularContent && contentSize > 0 && padded <= limit;
  FUZZ_REQUIRE(loaded == expected, "loads exactly a non-empty regular file that fits");
  ImageProblem why = ImageProblem::kNone;
  switch (kind) {
    case Kind::kMissing:
    case Kind::kDanglingLink:
      why = ImageProblem::kMissing;
      break;
    case Kind::kFolder:
      why = ImageProblem::kFolder;
      break;
    case Kind::kFifo:
    case Kind::kLinkToFifo:
    case Kind::kCharacterDevice:
      why = ImageProblem::kNotAFile;
      break;
    default:
      if (!regularContent)
        why = ImageProblem::kUnreadable;
      else if (contentSize == 0)
        why = ImageProblem::kEmpty;
      else if (padded > limit)
        why = ImageProblem::kTooLarge;
  }
  FUZZ_REQUIRE(report.problem == why, "the reason given is the file's");
  if (loaded) {
    FUZZ_REQUIRE(buffer != nullptr, "a loaded image has its buffer");
    FUZZ_REQUIRE(paddedSize == padded, "padded to the next whole block");
    FUZZ_REQUIRE(std::memcmp(buffer.get(), content, contentSize) == 0, "the file's bytes first");
    for (std::uint32_t i = static_cast<std::uint32_t>(contentSize); i < paddedSize; ++i) {
      FUZZ_REQUIRE(buffer[i] == 0, "then 0x00 to the block's end");
    }
  } else {
    FUZZ_REQUIRE(buffer == nullptr, "a refused load hands nothing over");
    FUZZ_REQUIRE(paddedSize == 0xDEADBEEF, "a refused load leaves the size as it was");
  }
  fs::permissions(regular, fs::perms::owner_all, ec);
  return 0;
}
