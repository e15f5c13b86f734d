// The firmware update jobs: one procedure, driven by the target table.

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "bootloader/Bootloader.h"
#include "bootloader/DeviceDetails.h"
#include "bootloader/EraseStatus.h"
#include "bootloader/Requests.h"
#include "jobs/DeviceIdentity.h"
#include "jobs/FirmwareImage.h"
#include "jobs/Jobs.h"
#include "jobs/LogTexts.h"
#include "jobs/StepLog.h"
#include "jobs/UpdateTargets.h"
#include "platform/Clock.h"
#include "transport/Discovery.h"
#include "transport/Transfers.h"

namespace {

bool AnyReplyEndsWait(const EraseStatus&) {
  return true;
}

constexpr std::uint32_t kErasePollIntervalMs = 1000;

bool Aborted(const JobContext& job) {
  return job.abort.load() != 0 || (job.ending != nullptr && job.ending->load());
}

bool Gone(const JobContext& job) {
  return job.gone != nullptr && job.gone->load();
}

// Waits for the erase to finish. True when the wait ended on a reply that shows
// a good erase; false after an abort (the caller tells the two apart), after
// the last poll, or on a reply that shows a failed erase.
bool WaitForErase(JobContext& job, const UpdateTarget& target, DeviceHandle handle) {
  JobWindow& form = job.window;
  EraseStatus reply{};
  for (int poll = 0; poll < target.pollLimit; ++poll) {
    if (Aborted(job) || Gone(job)) return false;
    form.SetProgressPosition(poll);
    ActiveClock().SleepMs(kErasePollIntervalMs);
    const bool read = VendorRead(job.bus, handle, target.eraseStatusRequest, reply.data(),
                                 kEraseStatusSize) == kTransferOk;
    if (read && target.endsWait(reply)) return target.eraseDone(reply);
    if (!read && target.dotOnFailedPoll) form.AppendLog(".");
  }
  return false;
}

enum class BlockLoopEnd { kAllWritten, kAborted, kFailed };

// Writes the blocks in order; result.blocksWritten counts those the device
// accepted and result.failedAddress names the one that failed.
BlockLoopEnd WriteBlocks(JobContext& job, const UpdateTarget& target, DeviceHandle handle,
                         const std::uint8_t* image, JobResult& result) {
  JobWindow& form = job.window;
  std::array<std::uint8_t, FlashBlockSize> block{};
  for (std::uint32_t i = 0; i < result.blockCount; ++i) {
    if (Aborted(job)) return BlockLoopEnd::kAborted;
    // The image was refused at load if it would not fit below the end of the
    // address space, so this never wraps.
    const std::uint32_t address = target.flashBase + i * FlashBlockSize;
    if (Gone(job)) {
      result.failedAddress = address;  // never sent: the device is no longer there
      return BlockLoopEnd::kFailed;
    }
    if (target.progressBeforeBlock) form.SetProgressPosition(static_cast<int>(i));
    std::memcpy(block.data(), image + static_cast<std::size_t>(i) * FlashBlockSize, FlashBlockSize);
    const std::uint16_t code =
        WriteFlashBlock(job.bus, handle, target.processor, address, block.data());
    if (code != kBlockWritten) {
      result.failedAddress = address;
      // The block itself went over; the device then turned its address down,
      // as a bootloader does past its flash. A bulk stage that failed (hung,
      // pulled device) or an address request left unanswered says nothing
      // about the address.
      result.blockRefused = code == kBlockAddressFailed;
      return BlockLoopEnd::kFailed;
    }
    result.blocksWritten = i + 1;
    if (!target.progressBeforeBlock) form.SetProgressPosition(static_cast<int>(i));
  }
  return BlockLoopEnd::kAllWritten;
}

JobResult Ended(JobResult result, JobOutcome outcome, JobStep step) {
  result.outcome = outcome;
  result.stoppedAt = step;
  return result;
}

// The way out of every failure and abort once the device may be open:
// restart it (a no-op when nothing was opened).
JobResult CloseDown(const JobContext& job, DeviceHandle handle, const JobResult& result,
                    JobOutcome outcome, JobStep step) {
  RestartToNormal(job.bus, handle);
  return Ended(result, outcome, step);
}

ImageProblem Refusal(const ImageLoadReport& load) {
  return load.problem != ImageProblem::kNone ? load.problem : ImageProblem::kUnreadable;
}

const char* PackageRefusalLine(const ImageChoice& choice, Processor processor) {
  if (choice.refusal == UpdateRefusal::kNoImage) {
    return processor == Processor::kUi ? "No UI image!\r\n" : "No DSP image!\r\n";
  }
  switch (choice.packageProblem) {
    case PackageProblem::kNotPackage:
      return "Not a package!\r\n";
    case PackageProblem::kSignatureFile:
      return "Bad signature file!\r\n";
    case PackageProblem::kUntrustedKey:
      return "Untrusted key!\r\n";
    case PackageProblem::kBadSignature:
      return "Bad signature!\r\n";
    case PackageProblem::kManifest:
      return "Bad manifest!\r\n";
    case PackageProblem::kMembers:
      return "Bad contents!\r\n";
    case PackageProblem::kImageSize:
      return "Size mismatch!\r\n";
    case PackageProblem::kImageChecksum:
      return "Checksum mismatch!\r\n";
    case PackageProblem::kNone:
      break;
  }
  return kLogError;
}

const char* VersionLine(const DeviceFit& fit) {
  switch (fit.refusal) {
    case UpdateRefusal::kOlder:
      return "Older than installed!\r\n";
    case UpdateRefusal::kSame:
      return "Already installed!\r\n";
    default:
      break;
  }
  if (fit.older) return "Older, allowed.\r\n";
  if (fit.same) return "Same, allowed.\r\n";
  return kLogDone;
}

JobResult Refused(JobResult result, UpdateRefusal refusal, JobStep step) {
  result.refusal = refusal;
  return Ended(result, JobOutcome::kFailed, step);
}

// The package's checks that need the device: its identity record, read as
// Detect reads it (no connect, no restart), or as the poster of the job read
// it just before, against the manifest. The only requests a package adds, all
// before the first that changes the device.
bool CheckAgainstDevice(JobContext& job, StepLog& steps, const UpdateTarget& target,
                        const PackageFacts& package, const JobRequest& request, JobResult& result) {
  steps.Begin(JobStep::kReadDetails, "Reading details...");
  std::optional<DeviceDetails> details = request.identity;
  if (!details) {
    const IdentityRead read = ReadDeviceIdentity(job.bus);
    if (read.failure == IdentityRead::Failure::kNotFound) {
      steps.End("Not found!\r\n");
      result = Ended(result, JobOutcome::kFailed, JobStep::kFindDevice);
      return false;
    }
    if (!read.Read()) {
      steps.End(read.failure == IdentityRead::Failure::kStartFailed ? "Error1!\r\n"
                                                                    : "Error2!\r\n");
      result = Ended(result, JobOutcome::kFailed, JobStep::kReadDetails);
      return false;
    }
    details = read.details;
  }
  steps.End(kLogDone);
  const DeviceFit fit = CheckDeviceFit(package, *details, target.processor, request.Policy());
  result.installedBuild = fit.installed;
  steps.Begin(JobStep::kCheckDevice, "Check device...");
  if (fit.refusal == UpdateRefusal::kWrongDevice || fit.refusal == UpdateRefusal::kWrongHardware) {
    steps.End(fit.refusal == UpdateRefusal::kWrongDevice ? "Wrong device!\r\n"
                                                         : "Wrong hardware version!\r\n");
    result = Refused(result, fit.refusal, JobStep::kCheckDevice);
    return false;
  }
  steps.End(kLogDone);
  steps.Begin(JobStep::kCheckVersion, "Check version...");
  steps.End(VersionLine(fit));
  if (fit.refusal != UpdateRefusal::kNone) {
    result = Refused(result, fit.refusal, JobStep::kCheckVersion);
    return false;
  }
  return true;
}

// Logs what the package is, once every check of it passed.
void ReportPackage(JobWindow& form, const PackageFacts& package) {
  form.AppendLog("Package:\t" + package.versionText + ", release " +
                 std::to_string(package.sequence) + "\r\n");
  form.AppendLog("Key ID:\t" + package.keyId + "\r\n");
}

void NoteChoice(JobResult& result, const ImageChoice& choice) {
  result.imageSize = choice.load.size;
  result.bytesRead = choice.load.bytesRead;
  result.fileSha256 = choice.fileSha256;
  result.isPackage = choice.isPackage;
  result.keyId = choice.keyId;
  result.package = choice.package;
  result.refusalDetail = choice.detail;
  result.packageProblem = choice.packageProblem;
}

// The checks before the device is changed: a file chosen, its image loaded and,
// for a package, the package and its fit to the device. The image to write, or
// nothing when the job has ended (result says how).
std::shared_ptr<const ImageChoice> CheckedImage(JobContext& job, StepLog& steps,
                                                const UpdateTarget& target,
                                                const JobRequest& request, JobResult& result) {
  steps.Begin(JobStep::kFileSelection, "Check file selection...");
  if (request.fileName.empty()) {
    steps.End("Nothing selected!\r\n");
    result = Ended(result, JobOutcome::kFailed, JobStep::kFileSelection);
    return nullptr;
  }
  result.imageRoom = ImageRoom(target.processor);
  // Loaded here only for a caller that ran the job without the runner.
  const std::shared_ptr<const ImageChoice> choice =
      WithImageLoaded(request, target.processor).chosen;
  NoteChoice(result, *choice);
  if (!choice->loaded) {
    steps.End("Error Open!\r\n");
    result.imageProblem = Refusal(choice->load);
    result = Ended(result, JobOutcome::kFailed, JobStep::kLoadImage);
    return nullptr;
  }
  if (choice->refusal == UpdateRefusal::kUnsigned) {
    steps.End("Not a signed package!\r\n");
    result = Refused(result, choice->refusal, JobStep::kFileSelection);
    return nullptr;
  }
  // A package's last check ends its line itself.
  steps.End(kLogDone);
  if (choice->isPackage) {
    steps.Begin(JobStep::kCheckPackage, "Check package...");
    if (choice->refusal != UpdateRefusal::kNone) {
      steps.End(PackageRefusalLine(*choice, target.processor));
      result = Refused(result, choice->refusal, JobStep::kCheckPackage);
      return nullptr;
    }
    steps.End(kLogDone);
    ReportPackage(job.window, *choice->package);
    if (!CheckAgainstDevice(job, steps, target, *choice->package, request, result)) return nullptr;
  }
  return choice;
}

// Writes the checked image: connect, erase and its wait, the blocks, the
// restart. The image is read, never changed: a station's units share one.
JobResult FlashImage(JobContext& job, StepLog& steps, const UpdateTarget& target,
                     const std::uint8_t* image, JobResult result) {
  JobWindow& form = job.window;
  DeviceHandle handle = kInvalidDeviceHandle;
  steps.Begin(JobStep::kConnect, kLogConnect);
  if (EstablishConnection(job.bus, handle) != 0) {
    steps.End(kLogError);
    return CloseDown(job, handle, result, JobOutcome::kFailed, JobStep::kConnect);
  }

  steps.End(kLogDone);
  steps.Begin(JobStep::kEraseRequest, "Send erase command...");
  if (VendorWrite(job.bus, handle, target.eraseRequest, nullptr, 0, 0) != kTransferOk) {
    steps.End(kLogError);
    return CloseDown(job, handle, result, JobOutcome::kFailed, JobStep::kEraseRequest);
  }

  steps.End(kLogDone);
  steps.Begin(JobStep::kEraseWait, kLogEraseWait);
  form.SetProgressRange(target.pollLimit);
  const bool erased = WaitForErase(job, target, handle);
  if (Aborted(job)) {
    steps.End(kLogUserAbort);
    return CloseDown(job, handle, result, JobOutcome::kAborted, JobStep::kEraseWait);
  }
  if (!erased) {
    steps.End(kLogError);
    return CloseDown(job, handle, result, JobOutcome::kFailed, JobStep::kEraseWait);
  }

  steps.End(kLogDone);
  steps.Begin(JobStep::kWriteBlocks, kLogWriteFirmware);
  form.SetProgressRange(static_cast<int>(result.blockCount));
  const BlockLoopEnd written = WriteBlocks(job, target, handle, image, result);
  if (written == BlockLoopEnd::kFailed) {
    steps.End(kLogError);
    // The close-down's restart tells a device that turned the block down (it
    // still takes the restart) from one that has gone: a device pulled out
    // between a block and its address fails the address as a refusal would.
    const std::uint16_t restart = RestartToNormal(job.bus, handle);
    if (restart != kTransferOk) {
      result.blockRefused = false;
      result.deviceLeft = restart == kTransferRefused || restart == kTransferNoDevice;
    }
    return Ended(result, JobOutcome::kFailed, JobStep::kWriteBlocks);
  }
  // Also after the last block: an abort made while it was written still counts.
  if (Aborted(job)) {
    steps.End(kLogUserAbort);
    return CloseDown(job, handle, result, JobOutcome::kAborted, JobStep::kWriteBlocks);
  }

  steps.End(kLogDone);
  steps.Begin(JobStep::kRestart, kLogRestart);
  if (RestartToNormal(job.bus, handle) != 0) {
    steps.End(kLogError);
    return Ended(result, JobOutcome::kFailed, JobStep::kRestart);
  }
  steps.End(kLogDone);
  return Ended(result, JobOutcome::kSucceeded, JobStep::kNone);
}

JobResult RunUpdate(JobContext& job, const UpdateTarget& target, const JobRequest& request) {
  job.abort.store(0);
  JobResult result;
  result.flashBase = target.flashBase;
  job.window.AppendLog(kLogSeparator);
  job.window.AppendLog(target.header);
  StepLog steps(job.window);
  const std::shared_ptr<const ImageChoice> choice =
      CheckedImage(job, steps, target, request, result);
  if (!choice) return result;
  result.blockCount = choice->paddedSize / FlashBlockSize;
  // Held until the job ends, whoever else lets the choice go meanwhile.
  return FlashImage(job, steps, target, choice->image.get(), result);
}

}  // namespace

const UpdateTarget kDspUpdate = {
    .header = "DSP Firmware update:\r\n",
    .eraseRequest = reqEraseDsp,
    .eraseStatusRequest = reqEraseStatusDsp,
    .pollLimit = 15,
    .endsWait = AnyReplyEndsWait,
    .eraseDone = DspEraseSucceeded,
    .dotOnFailedPoll = true,
    .flashBase = FlashBaseOf(Processor::kDsp),
    .processor = Processor::kDsp,
    .progressBeforeBlock = true,
};

const UpdateTarget kUiUpdate = {
    .header = "UI Firmware update:\r\n",
    .eraseRequest = reqEraseUi,
    .eraseStatusRequest = reqEraseStatusUi,
    .pollLimit = 25,
    .endsWait = UiEraseFinished,
    .eraseDone = UiEraseSucceeded,
    .dotOnFailedPoll = false,
    .flashBase = FlashBaseOf(Processor::kUi),
    .processor = Processor::kUi,
    .progressBeforeBlock = false,
};

JobResult RunUpdateJobWith(JobContext& job, Processor processor, const JobRequest& request) {
  return RunUpdate(job, processor == Processor::kUi ? kUiUpdate : kDspUpdate, request);
}
JobResult RunUpdateDspJobWith(JobContext& job, const JobRequest& request) {
  return RunUpdate(job, kDspUpdate, request);
}
JobResult RunUpdateUiJobWith(JobContext& job, const JobRequest& request) {
  return RunUpdate(job, kUiUpdate, request);
}
