/*
 * Runs the update's load and checks ahead of the job and hangs the outcome on the request.
 */
#include "jobs/JobRequest.h"

#include <utility>

#include "jobs/FirmwareImage.h"

JobRequest WithImageLoaded(JobRequest request, Processor processor) {
  if (request.fileName.empty() ||
      (request.chosen && request.chosen->fileName == request.fileName)) {
    return request;
  }
  const std::uint32_t base = processor == Processor::kUi ? kUiFlashBase : kDspFlashBase;
  const UpdatePolicy& policy = request.policy != nullptr ? *request.policy : WindowUpdatePolicy();
  // The limit is the room above the base: base 0x1000 would leave 0xFFFFF000 bytes.
  request.chosen = std::make_shared<ImageChoice>(
      ChooseUpdateImage(request.fileName, processor, (std::uint64_t{1} << 32) - base, policy));
  return request;
}
