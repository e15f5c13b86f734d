// The firmware update jobs: one procedure, driven by the target table.

#include <array>
#include <cstring>
#include <string>

#include "bootloader/Bootloader.h"
#include "bootloader/EraseStatus.h"
#include "bootloader/Requests.h"
#include "jobs/CommandMailbox.h"
#include "jobs/FirmwareImage.h"
#include "jobs/Jobs.h"
#include "jobs/LogTexts.h"
#include "jobs/UpdateTargets.h"
#include "platform/Clock.h"
#include "transport/Transfers.h"

namespace {

bool AnyReplyEndsWait(const EraseStatus&) {
  return true;
}

constexpr std::uint32_t kErasePollIntervalMs = 1000;

bool Aborted() {
  return AbortRequested.load() != 0;
}

// Waits for the erase to finish. True when the wait ended on a reply that shows
// a good erase; false after an abort (the caller tells the two apart), after
// the last poll, or on a reply that shows a failed erase.
bool WaitForErase(JobWindow& form, const UpdateTarget& target, DeviceHandle handle) {
  EraseStatus reply{};
  for (int poll = 0; poll < target.pollLimit; ++poll) {
    if (Aborted()) return false;
    form.SetProgressPosition(poll);
    ActiveClock().SleepMs(kErasePollIntervalMs);
    const bool read = VendorRead(handle, target.eraseStatusRequest, reply.data(),
                                 kEraseStatusSize) == kTransferOk;
    if (read && target.endsWait(reply)) return target.eraseDone(reply);
    if (!read && target.dotOnFailedPoll) form.AppendLog(".");
  }
  return false;
}

enum class BlockLoopEnd { kAllWritten, kAborted, kFailed };

// Writes the blocks in order; result.blocksWritten counts those the device
// accepted and result.failedAddress names the one that failed.
BlockLoopEnd WriteBlocks(JobWindow& form, const UpdateTarget& target, DeviceHandle handle,
                         const std::uint8_t* image, JobResult& result) {
  std::array<std::uint8_t, FlashBlockSize> block{};
  for (std::uint32_t i = 0; i < result.blockCount; ++i) {
    if (Aborted()) return BlockLoopEnd::kAborted;
    if (target.progressBeforeBlock) form.SetProgressPosition(static_cast<int>(i));
    std::memcpy(block.data(), image + static_cast<std::size_t>(i) * FlashBlockSize, FlashBlockSize);
    // The image was refused at load if it would not fit below the end of the
    // address space, so this never wraps.
    const std::uint32_t address = target.flashBase + i * FlashBlockSize;
    const std::uint16_t code = WriteFlashBlock(handle, target.processor, address, block.data());
    if (code != kBlockWritten) {
      result.failedAddress = address;
      // The block itself went over; the device then turned its address down,
      // as a bootloader does past its flash. A bulk stage that failed (hung,
      // pulled device) says nothing about the address.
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

// The way out of every failure and abort once the image is loaded: restart the
// device (a no-op when nothing was opened), then let the image go.
JobResult CloseDown(DeviceHandle handle, ImageBuffer& image, const JobResult& result,
                    JobOutcome outcome, JobStep step) {
  RestartToNormal(handle);
  image.reset();
  return Ended(result, outcome, step);
}

ImageProblem Refusal(const ImageLoadReport& load) {
  return load.problem != ImageProblem::kNone ? load.problem : ImageProblem::kUnreadable;
}

JobResult RunUpdate(JobWindow& form, const UpdateTarget& target) {
  DeviceHandle handle = kInvalidDeviceHandle;
  AbortRequested.store(0);
  JobResult result;
  result.flashBase = target.flashBase;

  form.AppendLog(kLogSeparator);
  form.AppendLog(target.header);
  form.AppendLog("Check file selection...");
  const std::string fileName = form.SelectedFileName();
  if (fileName.empty()) {
    form.AppendLog("Nothing selected!\r\n");
    return Ended(result, JobOutcome::kFailed, JobStep::kFileSelection);
  }
  ImageBuffer image;
  std::uint32_t paddedSize = 0;
  result.imageRoom = (std::uint64_t{1} << 32) - target.flashBase;
  ImageLoadReport load;
  const bool loaded =
      LoadFirmwareImage(fileName.c_str(), image, paddedSize, result.imageRoom, &load);
  result.imageSize = load.size;
  result.bytesRead = load.bytesRead;
  if (!loaded) {
    form.AppendLog("Error Open!\r\n");
    result.imageProblem = Refusal(load);
    return Ended(result, JobOutcome::kFailed, JobStep::kLoadImage);
  }
  result.blockCount = paddedSize / FlashBlockSize;

  form.AppendLog(kLogDone);
  form.AppendLog(kLogConnect);
  if (EstablishConnection(handle) != 0) {
    form.AppendLog(kLogError);
    return CloseDown(handle, image, result, JobOutcome::kFailed, JobStep::kConnect);
  }

  form.AppendLog(kLogDone);
  form.AppendLog("Send erase command...");
  if (VendorWrite(handle, target.eraseRequest, nullptr, 0, 0) != kTransferOk) {
    form.AppendLog(kLogError);
    return CloseDown(handle, image, result, JobOutcome::kFailed, JobStep::kEraseRequest);
  }

  form.AppendLog(kLogDone);
  form.AppendLog(kLogEraseWait);
  form.SetProgressRange(target.pollLimit);
  const bool erased = WaitForErase(form, target, handle);
  if (Aborted()) {
    form.AppendLog("User abort.\r\n");
    return CloseDown(handle, image, result, JobOutcome::kAborted, JobStep::kEraseWait);
  }
  if (!erased) {
    form.AppendLog(kLogError);
    return CloseDown(handle, image, result, JobOutcome::kFailed, JobStep::kEraseWait);
  }

  form.AppendLog(kLogDone);
  form.AppendLog(kLogWriteFirmware);
  form.SetProgressRange(static_cast<int>(result.blockCount));
  const BlockLoopEnd written = WriteBlocks(form, target, handle, image.get(), result);
  if (written == BlockLoopEnd::kFailed) {
    form.AppendLog(kLogError);
    return CloseDown(handle, image, result, JobOutcome::kFailed, JobStep::kWriteBlocks);
  }
  // Also after the last block: an abort made while it was written still counts.
  if (Aborted()) {
    form.AppendLog("User abort.\r\n");
    return CloseDown(handle, image, result, JobOutcome::kAborted, JobStep::kWriteBlocks);
  }

  form.AppendLog(kLogDone);
  image.reset();
  form.AppendLog(kLogRestart);
  if (RestartToNormal(handle) != 0) {
    form.AppendLog(kLogError);
    return Ended(result, JobOutcome::kFailed, JobStep::kRestart);
  }
  form.AppendLog(kLogDone);
  return Ended(result, JobOutcome::kSucceeded, JobStep::kNone);
}

}  // namespace

const UpdateTarget kDspUpdate = {
    "DSP Firmware update:\r\n",
    reqEraseDsp,
    reqEraseStatusDsp,
    15,
    AnyReplyEndsWait,
    DspEraseSucceeded,
    true,
    kDspFlashBase,
    Processor::kDsp,
    true,
};

const UpdateTarget kUiUpdate = {
    "UI Firmware update:\r\n",
    reqEraseUi,
    reqEraseStatusUi,
    25,
    UiEraseFinished,
    UiEraseSucceeded,
    false,
    kUiFlashBase,
    Processor::kUi,
    false,
};

JobResult RunUpdateDspJob(JobWindow& form) {
  return RunUpdate(form, kDspUpdate);
}
JobResult RunUpdateUiJob(JobWindow& form) {
  return RunUpdate(form, kUiUpdate);
}
