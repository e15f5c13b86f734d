/*
 * Turns a chosen file into a padded image ready to write, or into the reason there is none, and
 * matches a package's facts against a device's identity record. ChooseUpdateImage settles by name,
 * then by content, whether the file is a package; both package paths meet in CheckAsPackage, which
 * hands a checked package to TakeImage. Findings gather in one ImageChoice passed by reference: a
 * failed load shows in loaded and load, a refusal in refusal and detail. CheckDeviceFit needs only
 * the facts TakeImage filled in, not the file.
 */
#include "jobs/UpdateImage.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "bootloader/DeviceDetails.h"
#include "bootloader/Requests.h"
#include "firmware/FileBytes.h"
#include "platform/crypto/Digests.h"

namespace {

PackageCpu CpuOf(Processor processor) {
  return processor == Processor::kUi ? PackageCpu::kUi : PackageCpu::kDsp;
}

// Drops the image together with setting the reason, so a refused choice holds nothing to write.
// What was already learned, such as the key id, stays for the report.
ImageChoice& Refuse(ImageChoice& choice, UpdateRefusal refusal, std::string detail) {
  choice.refusal = refusal;
  choice.detail = std::move(detail);
  choice.image.reset();
  choice.paddedSize = 0;
  return choice;
}

// The package's image for processor, padded as a raw image is.
void TakeImage(ImageChoice& choice, const CheckedPackage& package, Processor processor,
               std::uint64_t maxPaddedSize) {
  const PackageCpu cpu = CpuOf(processor);
  const PackageImage* image = package.ImageFor(cpu);
  const ManifestImage* entry = package.manifest.ImageFor(cpu);
  if (image == nullptr || entry == nullptr) {
    Refuse(
        choice, UpdateRefusal::kNoImage,
        std::string("the package holds no ") + (cpu == PackageCpu::kDsp ? "DSP" : "UI") + " image");
    return;
  }
  PackageFacts facts;
  facts.version = entry->version;
  facts.versionText = FirmwareVersionText(entry->version);
  facts.sequence = package.manifest.sequence;
  facts.manifestSha256 = package.manifestSha256;
  facts.keyId = choice.keyId;
  facts.device = package.manifest.device;
  facts.hardware = package.manifest.hardware;
  // Stored before the size and memory checks, so a package whose image fails them still shows its
  // facts.
  choice.package = facts;

  const std::uint64_t size = image->bytes.size();
  // Rounds up to whole blocks: 1 byte takes one block, an exact multiple stays as it is and 0
  // stays 0.
  const std::uint64_t padded = (size + FlashBlockSize - 1) / FlashBlockSize * FlashBlockSize;
  if (padded > UINT32_MAX || padded > maxPaddedSize) {
    // The file did load, but this is reported as a raw image's failed load would be; load.size now
    // means the image's size, not the package's.
    choice.loaded = false;
    choice.load.problem = ImageProblem::kTooLarge;
    choice.load.size = size;
    choice.image.reset();
    return;
  }
  // The nothrow form gives null instead of throwing, so running out of memory becomes a load
  // problem like the others.
  ImageBuffer buffer(new (std::nothrow) std::uint8_t[padded]);
  if (!buffer) {
    choice.loaded = false;
    choice.load.problem = ImageProblem::kNoMemory;
    return;
  }
  std::memcpy(buffer.get(), image->bytes.data(), static_cast<std::size_t>(size));
  // The new buffer is uninitialised; without this the last block would carry stray memory to the
  // device.
  std::memset(buffer.get() + size, 0, static_cast<std::size_t>(padded - size));
  choice.image = std::move(buffer);
  choice.paddedSize = static_cast<std::uint32_t>(padded);
}

void CheckAsPackage(ImageChoice& choice, std::span<const std::uint8_t> bytes, Processor processor,
                    std::uint64_t maxPaddedSize, const UpdatePolicy& policy) {
  choice.isPackage = true;
  const PackageCheck check = CheckPackage(bytes, policy.trustedKeys);
  // Taken before the problem is looked at, so a refusal can still name the key, and before
  // TakeImage, which copies it into the facts.
  if (check.keyId) choice.keyId = KeyIdText(*check.keyId);
  if (check.problem != PackageProblem::kNone) {
    choice.packageProblem = check.problem;
    Refuse(choice, UpdateRefusal::kPackage, check.detail);
    return;
  }
  TakeImage(choice, *check.package, processor, maxPaddedSize);
}

// A package's read refused, in the words a raw image's load is refused in.
ImageProblem PackageReadProblem(FileBytesProblem problem) {
  switch (problem) {
    case FileBytesProblem::kMissing:
      return ImageProblem::kMissing;
    case FileBytesProblem::kFolder:
      return ImageProblem::kFolder;
    case FileBytesProblem::kNotAFile:
      return ImageProblem::kNotAFile;
    case FileBytesProblem::kTooLarge:
      return ImageProblem::kPackageTooLarge;
    case FileBytesProblem::kReadShort:
      return ImageProblem::kReadShort;
    // A failed read must not come out as no problem, so kNone falls to kUnreadable too.
    case FileBytesProblem::kNone:
    case FileBytesProblem::kUnreadable:
      break;
  }
  return ImageProblem::kUnreadable;
}

int Compare(const FirmwareVersion& a, const std::array<std::uint8_t, 4>& b) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (a.numbers[i] != b[i]) return a.numbers[i] < b[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace

ImageChoice ChooseUpdateImage(const std::string& fileName, Processor processor,
                              std::uint64_t maxPaddedSize, const UpdatePolicy& policy) {
  ImageChoice choice;
  choice.fileName = fileName;
  if (IsPackageFile(fileName, {})) {
    // By its name: read whole, within a package's limit, never as a raw image.
    std::vector<std::uint8_t> bytes;
    std::string error;
    FileBytesReport read;
    if (!ReadFileBytes(fileName, kPackageMaxBytes, bytes, error, &read)) {
      choice.load.problem = PackageReadProblem(read.problem);
      choice.load.size = read.size;
      choice.detail = error;
      return choice;
    }
    if (bytes.empty()) {
      choice.load.problem = ImageProblem::kEmpty;
      return choice;
    }
    // Stays true when the package is then refused: loaded speaks of the read, refusal of the
    // checks.
    choice.loaded = true;
    choice.load.size = choice.load.bytesRead = bytes.size();
    choice.fileSha256 = Sha256Hex(bytes);
    CheckAsPackage(choice, bytes, processor, maxPaddedSize, policy);
    return choice;
  }
  // A package is far smaller than the address room, so the raw load's limit
  // never refuses one that a package check would take.
  ImageBuffer raw;
  std::uint32_t padded = 0;
  choice.loaded = LoadFirmwareImage(fileName.c_str(), raw, padded, maxPaddedSize, &choice.load);
  if (!choice.loaded) return choice;
  // Spans the file's own size, not the padded one, so the padding enters neither the digest nor
  // the package check.
  const std::span<const std::uint8_t> bytes(raw.get(), static_cast<std::size_t>(choice.load.size));
  choice.fileSha256 = Sha256Hex(bytes);
  if (IsPackageFile({}, bytes)) {
    CheckAsPackage(choice, bytes, processor, maxPaddedSize, policy);
    return choice;
  }
  if (policy.requireSigned) {
    Refuse(choice, UpdateRefusal::kUnsigned, "only signed packages are taken (--require-signed)");
    return choice;
  }
  choice.image = std::move(raw);
  choice.paddedSize = padded;
  return choice;
}

// Identity comes before version, and the first mismatch ends the check. The policy lifts only the
// refusal: older and same are set either way, so the log can tell an allowed case from a plain
// pass.
DeviceFit CheckDeviceFit(const PackageFacts& package, const DeviceDetails& details,
                         Processor processor, const UpdatePolicy& policy) {
  DeviceFit fit;
  if (details.deviceId != package.device) {
    fit.refusal = UpdateRefusal::kWrongDevice;
    return fit;
  }
  const std::string hw = HwVersionText(details);
  if (std::find(package.hardware.begin(), package.hardware.end(), hw) == package.hardware.end()) {
    fit.refusal = UpdateRefusal::kWrongHardware;
    fit.installed = hw;
    return fit;
  }
  // A record without the UI fields reports no UI build: nothing to compare with.
  if (processor == Processor::kUi && !details.hasUiFields) return fit;
  const bool ui = processor == Processor::kUi;
  fit.installed = ui ? UiBuildText(details) : DspBuildText(details);
  const int order = Compare(package.version, ui ? details.uiBuild : details.dspBuild);
  if (order < 0) {
    if (!policy.allowOlder) fit.refusal = UpdateRefusal::kOlder;
    fit.older = true;
  } else if (order == 0) {
    if (!policy.allowReinstall) fit.refusal = UpdateRefusal::kSame;
    fit.same = true;
  }
  // A unit can have been given a later release than its build shows (a
  // build number that went back, a unit flashed with a later package of an
  // older build): the records' floor holds then too.
  if (fit.refusal == UpdateRefusal::kNone && !fit.older && policy.recordedSequence) {
    const std::optional<std::uint64_t> floor = policy.recordedSequence(details, processor);
    // With a floor of 9, release 7 counts as older and release 9 passes.
    if (floor && package.sequence < *floor) {
      if (!policy.allowOlder) fit.refusal = UpdateRefusal::kOlder;
      fit.older = true;
      fit.installed += " (release " + std::to_string(*floor) + " recorded)";
    }
  }
  return fit;
}

std::uint64_t ImageRoom(Processor processor) {
  // Computed in 64 bits: a base of 0 would leave 4294967296 bytes, which 32 bits would turn into
  // 0.
  return (std::uint64_t{1} << 32) - FlashBaseOf(processor);
}
