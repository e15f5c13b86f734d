#include "transport/Transfers.h"

#include <span>

#include "platform/Clock.h"
#include "transport/PlatformResources.h"

std::atomic<std::uint8_t> TransferCancelRequested{0};

namespace {

std::atomic<std::uint32_t> g_bulkLimitMs{kBulkLimitMs};

// A platform whose event fires while its request still reads as running would
// otherwise turn the wait loop into a spin that no time limit ends on a clock
// that only moves on sleeps.
constexpr int kMaxSignalledButRunning = static_cast<int>(kVendorGiveUpMs / kVendorWaitSliceMs);

std::uint16_t ControlTransfer(DevicePlatform& platform, DeviceHandle handle,
                              std::uint8_t bmRequestType, std::uint8_t request, std::uint16_t value,
                              std::uint8_t* buffer, std::uint16_t length) {
  if (handle == kInvalidDeviceHandle) return kTransferNoDevice;
  // A missing buffer cannot take a data stage: refused as the driver refuses it.
  if (buffer == nullptr && length > 0) return kTransferRefused;
  // No data stage, no buffer: a zero-length stage hands over none.
  const ControlRequest control{
      SetupPacket{bmRequestType, request, value, 0, length},
      length > 0 ? std::span<std::uint8_t>(buffer, length) : std::span<std::uint8_t>()};
  Clock& clock = ActiveClock();
  ScopedCompletion completion(platform);
  if (!completion) return kTransferRefused;

  const SubmitResult submitted = platform.Submit(handle, completion.get(), control);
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

std::uint16_t VendorWrite(const BusContext& bus, DeviceHandle handle, std::uint8_t request,
                          const std::uint8_t* data, std::uint16_t length, std::uint16_t value) {
  // The seam only reads an OUT data stage; its one data span serves both directions.
  return ControlTransfer(bus.Platform(), handle, kVendorOutRequestType, request, value,
                         const_cast<std::uint8_t*>(data), data != nullptr ? length : 0);
}

std::uint16_t VendorWrite(DeviceHandle handle, std::uint8_t request, const std::uint8_t* data,
                          std::uint16_t length, std::uint16_t value) {
  return VendorWrite(BusContext{}, handle, request, data, length, value);
}

std::uint16_t VendorRead(const BusContext& bus, DeviceHandle handle, std::uint8_t request,
                         std::uint8_t* buffer, std::uint16_t length) {
  return ControlTransfer(bus.Platform(), handle, kVendorInRequestType, request, 0, buffer, length);
}

std::uint16_t VendorRead(DeviceHandle handle, std::uint8_t request, std::uint8_t* buffer,
                         std::uint16_t length) {
  return VendorRead(BusContext{}, handle, request, buffer, length);
}

std::uint16_t BulkWrite(DeviceHandle handle, std::uint8_t pipe, const std::uint8_t* data,
                        std::uint32_t length) {
  return BulkWrite(BusContext{}, handle, pipe, data, length);
}

std::uint16_t BulkWrite(const BusContext& bus, DeviceHandle handle, std::uint8_t pipe,
                        const std::uint8_t* data, std::uint32_t length) {
  if (handle == kInvalidDeviceHandle) return kTransferNoDevice;
  const BulkOutRequest bulk{pipe,
                            std::span<const std::uint8_t>(data, data != nullptr ? length : 0)};
  DevicePlatform& platform = bus.Platform();
  ScopedCompletion completion(platform);
  if (!completion) return kTransferRefused;

  const SubmitResult submitted = platform.Submit(handle, completion.get(), bulk);
  if (submitted != SubmitResult::kPending) return kTransferRefused;

  // One wait; whatever it reports, the completion tells what happened.
  platform.Wait(completion.get(), g_bulkLimitMs.load());
  const CompletionState state = platform.ReadCompletion(handle, completion.get(), nullptr);
  if (state == CompletionState::kSucceeded) return kTransferOk;
  if (state == CompletionState::kRunning) platform.CancelAndWait(handle, completion.get());
  return kTransferFailed;
}
