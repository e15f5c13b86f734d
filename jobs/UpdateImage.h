#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bootloader/Bootloader.h"
#include "bootloader/DeviceDetails.h"
#include "firmware/Manifest.h"
#include "firmware/Package.h"
#include "jobs/FirmwareImage.h"
#include "jobs/UpdatePolicy.h"

// What a package says of itself, for the log, the JSON events and the run log.
struct PackageFacts {
  FirmwareVersion version;  // of the image for the processor being updated
  std::string versionText;  // as the identity record shows a build
  std::uint64_t sequence = 0;
  std::string manifestSha256;
  std::string keyId;  // as minisign prints it
  std::string device;
  std::vector<std::string> hardware;
};

// Why an image chosen for an update is refused before the device is touched.
enum class UpdateRefusal {
  kNone,
  kUnsigned,       // a raw image under --require-signed
  kPackage,        // CheckPackage refused it (packageProblem says why)
  kNoImage,        // the package has no image for the processor asked for
  kWrongDevice,    // the device's identification is not the manifest's
  kWrongHardware,  // the device's hardware version is not among the manifest's
  kOlder,          // older than the device's build (no --allow-older)
  kSame,           // the device's own build (no --allow-reinstall)
};

// The chosen file, loaded once and checked as far as can be without a device.
// The image the job writes is the one held here: nothing reads the file again.
struct ImageChoice {
  std::string fileName;
  bool loaded = false;  // false: "Error Open!" (load says why)
  ImageLoadReport load;
  std::string fileSha256;  // of the file's bytes, once loaded
  bool isPackage = false;
  UpdateRefusal refusal = UpdateRefusal::kNone;
  PackageProblem packageProblem = PackageProblem::kNone;
  std::string detail;  // one phrase for a refusal
  std::string keyId;   // the signature's key id, once it was read
  std::optional<PackageFacts> package;
  ImageBuffer image;  // padded to FlashBlockSize; set only when nothing refused it
  std::uint32_t paddedSize = 0;
};

// Loads fileName for processor (a raw image, or a package by its name or its
// first bytes) and makes every check that needs no device. maxPaddedSize as
// for LoadFirmwareImage.
ImageChoice ChooseUpdateImage(const std::string& fileName, Processor processor,
                              std::uint64_t maxPaddedSize, const UpdatePolicy& policy);

// The most a processor's padded image may take: from its flash base to the
// end of the 32-bit address space, so that no block address wraps around.
std::uint64_t ImageRoom(Processor processor);

struct DeviceFit {
  UpdateRefusal refusal = UpdateRefusal::kNone;
  std::string installed;  // the device's build of that processor, as Detect shows it
  bool older = false;     // allowed by the policy
  bool same = false;      // allowed by the policy
};

// The checks against the device's identity record.
DeviceFit CheckDeviceFit(const PackageFacts& package, const DeviceDetails& details,
                         Processor processor, const UpdatePolicy& policy);
