/*
 * Turns the result of a job that failed or was aborted into the sentences a person reads after it.
 * JobHints picks the text by job kind, or a fixed text when the device asked for was missed, and
 * puts the prefix in front of each line. The state functions return whole lines that end in a
 * newline, or an empty string when there is nothing to say; the loops that split them rely on that
 * newline. UnitHints sends a station unit's result through the same path and strips the prefix
 * again with HintLines, so both commands give the same wording.
 */
#include "cli/Hints.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "bootloader/Requests.h"
#include "firmware/Package.h"
#include "jobs/DeviceText.h"

namespace {

// Pads to eight upper-case digits, so 0x8000 is shown as 0x00008000.
std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, value);
  return text;
}

// A larger unit is used only when it divides the count exactly, so no figure is rounded: 2097152
// gives "2 MiB", 1049600 gives "1025 KiB" and 1536 stays "1536 bytes".
std::string Size(std::uint64_t bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) {
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
  }
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// Any processor other than kUi reads as DSP, so the name means something only for a job that
// updates one.
const char* ProcessorName(JobKind job) {
  return JobOf(job).processor == Processor::kUi ? "UI" : "DSP";
}

// Returns a clause without capital or full stop, because UpdateState sets it between the file name
// and the sentence that nothing was sent.
std::string WhyRefused(const JobResult& r, const HintFacts& f) {
  switch (r.imageProblem) {
    case ImageProblem::kMissing:
      return "there is no file of that name";
    case ImageProblem::kFolder:
      return "it is a folder, not an image file";
    case ImageProblem::kNotAFile:
      return "it is not a regular file (a device, FIFO or socket)";
    case ImageProblem::kEmpty:
      return "the file is empty";
    case ImageProblem::kUnreadable:
      return "the file cannot be read (check its permissions)";
    case ImageProblem::kReadShort:
      return "reading it delivered " + std::to_string(r.bytesRead) + " bytes, not the " +
             std::to_string(r.imageSize) +
             " its size says (it changed while being read, or it is not a stored file, as files "
             "under /sys and /proc are not)";
    case ImageProblem::kTooLarge:
      return "it is " + std::to_string(r.imageSize) + " bytes, too large for the " +
             ProcessorName(f.job) + " processor's address range (" + std::to_string(r.imageRoom) +
             " bytes from " + Hex(r.flashBase) + ")";
    case ImageProblem::kNoMemory:
      return "there is not enough memory to hold its " + std::to_string(r.imageSize) + " bytes";
    case ImageProblem::kPackageTooLarge:
      return "it is " + std::to_string(r.imageSize) + " bytes, too large for a firmware package (" +
             Size(kPackageMaxBytes) + " at most)";
    case ImageProblem::kNone:
      break;
  }
  // Reached for kNone, when loading stopped without naming a cause.
  return "it could not be loaded";
}

// Where the installed package puts the udev rule, and how udev is told of it.
constexpr char kUdevRulePath[] = "/usr/lib/udev/rules.d/70-vela-bootloader.rules";
constexpr char kUdevReload[] = "udevadm control --reload-rules && udevadm trigger";

// What to check when no bootloader device is attached at all, for this host.
// The texts for each kind of host are chosen here and nowhere else.
std::string NoDeviceCheck() {
  std::string text =
      "Check that the device is attached and running its bootloader, and the USB cable (a data "
      "cable, firmly seated; try another port)";
#if defined(__linux__)
  // The first piece is made a std::string because two character arrays cannot be joined with +.
  text += std::string("; on Linux, that the udev rule ") + kUdevRulePath +
          " is installed (the package installs it; after adding it by hand run '" + kUdevReload +
          "' as root and plug the device in again)";
#elif defined(_WIN32)
  // Windows reaches the device through the device's own driver, which comes
  // from the device's maker; without it the bootloader is never listed.
  text +=
      "; on Windows, that the device's own driver is installed (Device Manager shows the "
      "bootloader without a warning mark)";
#endif
  // The full stop and newline come last so that the host's part, which starts with a semicolon,
  // joins the same sentence. On any other host the sentence simply ends here.
  return text + ".\n";
}

// What follows "No bootloader device was found." and the like: the cable and
// the rule, but nothing for the simulated device, which has neither.
std::string CheckTheDevice(const HintFacts& f) {
  // The simulated case returns a newline, not an empty string, because callers count on this text
  // to end their line.
  return f.simulated ? "\n" : NoDeviceCheck();
}

// After --serial or --device named none of the attached devices: the job ran
// on no device, and the devices that are there were named with the miss.
constexpr char kSelectorMissed[] =
    "The device asked for is not attached; nothing was sent to any device. Name one of the "
    "devices found (above) with --serial or --device; 'vela-manager-cli list' shows them.\n";

// The step differs by job: a detect stops at kFindDevice, a restart at kConnect, and an update can
// stop at either.
bool ReachedNoDevice(const JobResult& r) {
  return r.stoppedAt == JobStep::kFindDevice || r.stoppedAt == JobStep::kConnect;
}

// A further sentence on the same line ("\n" alone ends the line).
std::string Then(const std::string& more) {
  // CheckTheDevice returns a bare newline for the simulated device; without this test that line
  // would end in a stray blank.
  return more == "\n" ? more : " " + more;
}

// Finishes a sentence the caller has begun and ends the line, so text added after it becomes a
// hint line of its own.
constexpr char kRunAgain[] = "run the update again before using the device.\n";

// Carries its own leading blank and line end, so it can follow a full stop directly.
constexpr char kUntouched[] = " Nothing was erased or written.\n";

// The hardware versions the package's manifest names (checked "major.minor"
// when it was read): ", it is for hardware 1.0 and 1.1".
std::string HardwareList(const JobResult& r) {
  // An absent package or an empty list adds nothing, and the caller's sentence ends after the
  // device's own version.
  if (!r.package || r.package->hardware.empty()) return {};
  const std::vector<std::string>& hw = r.package->hardware;
  std::string text = "; it is for hardware ";
  for (std::size_t i = 0; i < hw.size(); ++i) {
    // The separator goes in front of each version: none before the first, " and " before the last,
    // a comma otherwise. Three versions read "1.0, 1.1 and 2.0"; with two, the second is already
    // the last, giving "1.0 and 1.1".
    text += (i == 0 ? "" : (i + 1 == hw.size() ? " and " : ", ")) + hw[i];
  }
  return text;
}

// Why a package (or, under --require-signed, a raw image) was refused.
std::string PackageState(const JobResult& r, const std::string& cpu) {
  // Used only by the last return below; without a detail the sentence closes with no brackets.
  const std::string detail =
      r.refusalDetail.empty() ? std::string() : " (" + ShownText(r.refusalDetail) + ")";
  switch (r.refusal) {
    case UpdateRefusal::kUnsigned:
      return "Only signed firmware packages are taken (--require-signed); this is a raw image." +
             std::string(kUntouched);
    case UpdateRefusal::kNoImage:
      return "The package holds no image for the " + cpu + " processor; use the other update." +
             kUntouched;
    case UpdateRefusal::kWrongDevice:
      // The package is tested before it is reached through, so an absent one leaves the brackets
      // empty.
      return "The package is for another device (" +
             (r.package ? EscapedDeviceText(r.package->device) : std::string()) + ")." + kUntouched;
    case UpdateRefusal::kWrongHardware:
      // installedBuild holds what the refusal was about: the hardware version here, the
      // processor's firmware version in the two cases that follow.
      return "The package does not fit this device's hardware version " + r.installedBuild +
             HardwareList(r) + "." + kUntouched;
    case UpdateRefusal::kOlder:
      return "The package (" + (r.package ? r.package->versionText : std::string()) +
             ") is older than the device's " + cpu + " firmware (" + r.installedBuild +
             "); --allow-older takes it." + kUntouched;
    case UpdateRefusal::kSame:
      return "The device's " + cpu + " firmware is already " + r.installedBuild +
             "; --allow-reinstall writes it again." + kUntouched;
    case UpdateRefusal::kPackage:
      // The only refusal that goes on to the second switch, where packageProblem gives the cause.
      break;
    case UpdateRefusal::kNone:
      // Not reached from UpdateState, which tests for kNone before it calls.
      return {};
  }
  switch (r.packageProblem) {
    case PackageProblem::kUntrustedKey:
      return "The package is signed by key " + r.keyId +
             ", which no trusted key file holds (--trusted-key PUB adds one)." + kUntouched;
    case PackageProblem::kBadSignature:
      return "The package's signature does not verify: it was changed after signing, or signed "
             "by another key that claims a trusted key's id." +
             std::string(kUntouched);
    default:
      return "The file is not a usable firmware package" + detail + "." + kUntouched;
  }
}

// The step the job stopped at tells what state the processor is in: up to the connection it is
// untouched, from the erase request on its application may be gone, and at the restart the image
// is complete. A stop while writing blocks needs more facts and is worked out after the switch.
std::string UpdateState(const JobResult& r, const HintFacts& f) {
  const std::string cpu = ProcessorName(f.job);
  // A refusal wins over the step: it says why the job stopped, where the step would only say at
  // what point.
  if (r.refusal != UpdateRefusal::kNone) return PackageState(r, cpu);
  switch (r.stoppedAt) {
    case JobStep::kFileSelection:
      return "No image file was given; nothing was sent to the device.\n";
    case JobStep::kFindDevice:
      return "No bootloader device was found to check the package against. " + CheckTheDevice(f);
    case JobStep::kReadDetails:
      return "The device's identity record could not be read to check the package against;"
             " nothing was erased. Disconnect the device, connect it again and retry.\n";
    case JobStep::kLoadImage:
      return ShownText(f.file) + ": " + WhyRefused(r, f) + ". Nothing was sent to the device.\n";
    case JobStep::kConnect:
      return "No connection to the bootloader; the " + cpu + " processor was not touched." +
             Then(CheckTheDevice(f));
    case JobStep::kEraseRequest:
      // A failed request does not prove that the device ignored it, hence "may have been erased".
      return "The erase request failed: the " + cpu +
             " processor's application may have been erased; " + kRunAgain;
    case JobStep::kEraseWait:
      // After an abort the end of the erase is unknown, while a failure is a known result, so the
      // two are worded differently.
      return "The " + cpu + " processor's application was erased (the erase " +
             (r.outcome == JobOutcome::kAborted ? "may not have finished" : "did not succeed") +
             "); " + kRunAgain;
    case JobStep::kWriteBlocks:
      break;
    case JobStep::kRestart:
      return "The image was written completely, but the restart request failed: disconnect the "
             "device and connect it again.\n";
    default:
      return {};
  }
  std::string text;
  // No block written gets its own wording, since "partly written (0 of 512 blocks)" would be
  // untrue.
  if (r.blocksWritten == 0) {
    text = "The " + cpu + " processor's application was erased and nothing was written";
  } else {
    text = "The " + cpu + " processor's application was erased and partly written (" +
           std::to_string(r.blocksWritten) + " of " + std::to_string(r.blockCount) + " blocks)";
  }
  text += std::string("; ") + kRunAgain;
  // What follows explains a block that failed; after an abort there is none, so the state alone is
  // told.
  if (r.outcome != JobOutcome::kFailed) return text;
  // The order of these tests matters: a device that left the bus is reported as such whatever
  // blockRefused says, and only a refused block gets as far as the flash size.
  if (r.deviceLeft) {
    text += "The device left the bus while the block at " + Hex(r.failedAddress) +
            " was written (it was disconnected or lost power) and could not be restarted.\n";
    return text;
  }
  if (!r.blockRefused) {
    // A hung or pulled transfer: the flash's size has nothing to do with it.
    text += "The transfer of the block at " + Hex(r.failedAddress) +
            " did not complete (the device stopped answering or was disconnected).\n";
    return text;
  }
  // Added in 64 bits, because a block near the top of the 32-bit address range would otherwise
  // wrap to a small end and seem to lie inside the flash. With a base of 0x1000 and a size of
  // 0x8000 the flash ends at 0x9000: a block ending there still fits, one starting there does not.
  const std::uint64_t blockEnd = std::uint64_t{r.failedAddress} + FlashBlockSize;
  if (f.flashSize && blockEnd > std::uint64_t{r.flashBase} + *f.flashSize) {
    text += "The image (" + Size(r.imageSize) + ") is larger than the " + cpu +
            " processor's flash (" + Size(*f.flashSize) + " from " + Hex(r.flashBase) +
            "): the device refused the block at " + Hex(r.failedAddress) + ", past its end.\n";
  } else if (!f.flashSize) {
    // With the size unknown, an image that is too large can only be offered as a possible cause.
    text += "The device refused the block at " + Hex(r.failedAddress) +
            "; if the image is larger than the " + cpu +
            " processor's flash, that is the first block past its end.\n";
  }
  // A refused block inside a flash of known size adds no line, since the size does not explain it.
  return text;
}

std::string DetectState(const JobResult& r, const HintFacts& f) {
  switch (r.stoppedAt) {
    case JobStep::kFindDevice:
      return "No bootloader device was found." + Then(CheckTheDevice(f));
    // UnitHints borrows this sentence for a station unit whose record could not be read, so the
    // wording has to suit both.
    case JobStep::kReadDetails:
      return "The device was found but its identity record could not be read; disconnect it, "
             "connect it again and retry.\n";
    case JobStep::kCheckDevice:
      return "The device that answered is not a Vela bootloader.\n";
    default:
      return {};
  }
}

std::string RestartState(const JobResult& r, const HintFacts& f) {
  switch (r.stoppedAt) {
    case JobStep::kConnect:
      return "No connection to the bootloader; the device was not restarted." +
             Then(CheckTheDevice(f));
    case JobStep::kRestart:
      return "The restart request failed: disconnect the device and connect it again.\n";
    default:
      return {};
  }
}

}  // namespace

// Takes only text in the form JobHints returns. The prefix is skipped by its length without being
// compared, and a last line without a newline would set the position back to 0 and repeat forever.
std::vector<std::string> HintLines(const std::string& text) {
  std::vector<std::string> lines;
  const std::size_t prefix = std::strlen(kHintPrefix);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    // The prefix is 18 characters long, so a line starting at 0 with its newline at 30 yields the
    // 12 characters from 18 to 29.
    lines.push_back(text.substr(at + prefix, end - at - prefix));
    at = end + 1;
  }
  return lines;
}

std::vector<std::string> UnitHints(const UnitReport& report, const HintFacts& facts) {
  // Has to come before the next test, which would return no hints for a refused unit.
  if (report.end == UnitEnd::kRefused) {
    return {
        "The station refused the unit (--unique-serials: every unit needs a serial number of "
        "its own, flashed once); only its identity record was read. Nothing was erased or "
        "written."};
  }
  if (report.end != UnitEnd::kFailed && report.end != UnitEnd::kAborted) return {};
  // An outcome other than kNone means the unit's job ran, so its own hints apply.
  if (report.result.outcome != JobOutcome::kNone) return HintLines(JobHints(report.result, facts));
  if (report.result.stoppedAt == JobStep::kReadDetails) {
    // As Detect says it for the same failure.
    JobResult read = report.result;
    // JobHints says nothing for kNone, so a copy is marked as failed and given the detect job,
    // which leads it to DetectState; the report itself stays unchanged.
    read.outcome = JobOutcome::kFailed;
    HintFacts detect = facts;
    detect.job = JobKind::kDetect;
    return HintLines(JobHints(read, detect));
  }
  return {"The unit was given no job: nothing was erased or written."};
}

std::string JobHints(const JobResult& result, const HintFacts& facts) {
  if (result.outcome == JobOutcome::kSucceeded || result.outcome == JobOutcome::kNone) return {};
  // The miss is tested first, since the state functions would advise checking the cable although
  // devices are attached. Every job that is neither restart nor detect is treated as an update.
  const std::string lines = facts.attachedAfterMiss > 0 && ReachedNoDevice(result)
                                ? std::string(kSelectorMissed)
                            : facts.job == JobKind::kRestart ? RestartState(result, facts)
                            : facts.job == JobKind::kDetect  ? DetectState(result, facts)
                                                             : UpdateState(result, facts);
  std::string shown;
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = lines.find('\n', at);
    shown += kHintPrefix;
    // The count includes the newline. An update text of two lines gets the prefix twice, and an
    // empty text never enters the loop.
    shown.append(lines, at, end - at + 1);
    at = end + 1;
  }
  return shown;
}

std::string NoDeviceHint(bool simulated) {
  return simulated ? std::string() : kHintPrefix + NoDeviceCheck();
}
