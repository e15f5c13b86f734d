#include "transport/Transfers.h"

#include "platform/Clock.h"
#include "transport/ControlCodes.h"
#include "transport/PlatformResources.h"

std::atomic<std::uint8_t> TransferCancelRequested{0};

namespace {

std::atomic<std::uint32_t> g_bulkLimitMs{kBulkLimitMs};

// A platform whose event fires while its request still reads as running would
// otherwise turn the wait loop into a spin that no time limit ends on a clock
// that only moves on sleeps.
constexpr int kMaxSignalledButRunning = static_cast<int>(kVendorGiveUpMs / kVendorWaitSliceMs);

std::uint16_t ControlTransfer(DeviceHandle handle, std::uint8_t bmRequestType, std::uint8_t request,
                              std::uint16_t value, std::uint8_t* buffer, std::uint16_t length) {
  if (handle == kInvalidDeviceHandle) return kTransferNoDevice;
  const ControlRequestBlock block = MakeControlRequestBlock(bmRequestType, request, value, length);
  DevicePlatform& platform = ActivePlatform();
  Clock& clock = ActiveClock();
  ScopedCompletion completion(platform);
  if (!completion) return kTransferRefused;

  const SubmitResult submitted = platform.Submit(
      handle, completion.get(), IoctlControlTransfer, block.data(),
      static_cast<std::uint32_t>(block.size()), length > 0 ? buffer : nullptr, length);
  if (submitted == SubmitResult::kRefused) return kTransferRefused;

  const std::uint64_t start = clock.NowMs();
  int signalledButRunning = 0;
  for (;;) {
    // A device that never answers must not hold the worker: after the limit the
    // request is given up exactly as when the flag is set.
    if (TransferCancelRequested.load() != 0 || clock.NowMs() - start >= kVendorGiveUpMs ||
        signalledButRunning > kMaxSignalledButRunning) {
      platform.CancelAndWait(handle, completion.get());
      return kTransferGivenUp;
    }
    const WaitResult waited = platform.Wait(completion.get(), kVendorWaitSliceMs);
    if (waited == WaitResult::kTimedOut) continue;
    if (waited == WaitResult::kFailed) {
      platform.CancelAndWait(handle, completion.get());
      return kTransferFailed;
    }
    std::uint32_t bytes = 0;
    const CompletionState state = platform.ReadCompletion(handle, completion.get(), &bytes);
    if (state == CompletionState::kRunning) {
      ++signalledButRunning;
      continue;
    }
    if (state == CompletionState::kFailed) return kTransferFailed;
    if (bmRequestType == kVendorInRequestType && bytes != length) return kTransferShortRead;
    return kTransferOk;
  }
}

}  // namespace

void SetBulkLimitMsForTesting(std::uint32_t ms) {
  g_bulkLimitMs.store(ms != 0 ? ms : kBulkLimitMs);
}

ControlRequestBlock MakeControlRequestBlock(std::uint8_t bmRequestType, std::uint8_t request,
                                            std::uint16_t value, std::uint16_t length) {
  ControlRequestBlock block{};
  block[0] = 0;
  block[1] = bmRequestType;
  block[2] = request;
  block[3] = static_cast<std::uint8_t>(value & 0xFF);
  block[4] = static_cast<std::uint8_t>(value >> 8);
  block[5] = 0;
  block[6] = 0;
  block[7] = static_cast<std::uint8_t>(length & 0xFF);
  block[8] = static_cast<std::uint8_t>(length >> 8);
  return block;
}

BulkRequestBlock MakeBulkRequestBlock(std::uint8_t pipe) {
  BulkRequestBlock block{};
  block[0] = 0;
  block[1] = pipe;
  return block;
}

std::uint16_t VendorWrite(DeviceHandle handle, std::uint8_t request, const std::uint8_t* data,
                          std::uint16_t length, std::uint16_t value) {
  // The driver only reads an OUT data stage; the seam's output buffer is not const.
  return ControlTransfer(handle, kVendorOutRequestType, request, value,
                         const_cast<std::uint8_t*>(data), data != nullptr ? length : 0);
}

std::uint16_t VendorRead(DeviceHandle handle, std::uint8_t request, std::uint8_t* buffer,
                         std::uint16_t length) {
  return ControlTransfer(handle, kVendorInRequestType, request, 0, buffer, length);
}

std::uint16_t BulkWrite(DeviceHandle handle, std::uint8_t pipe, const std::uint8_t* data,
                        std::uint32_t length) {
  if (handle == kInvalidDeviceHandle) return kTransferNoDevice;
  const BulkRequestBlock block = MakeBulkRequestBlock(pipe);
  DevicePlatform& platform = ActivePlatform();
  ScopedCompletion completion(platform);
  if (!completion) return kTransferRefused;

  const SubmitResult submitted =
      platform.Submit(handle, completion.get(), IoctlBulkWrite, block.data(),
                      static_cast<std::uint32_t>(block.size()), const_cast<std::uint8_t*>(data),
                      data != nullptr ? length : 0);
  if (submitted != SubmitResult::kPending) return kTransferRefused;

  // One wait; whatever it reports, the completion tells what happened.
  platform.Wait(completion.get(), g_bulkLimitMs.load());
  const CompletionState state = platform.ReadCompletion(handle, completion.get(), nullptr);
  if (state == CompletionState::kSucceeded) return kTransferOk;
  if (state == CompletionState::kRunning) platform.CancelAndWait(handle, completion.get());
  return kTransferFailed;
}
