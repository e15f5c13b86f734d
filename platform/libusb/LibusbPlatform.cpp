#include "platform/libusb/LibusbPlatform.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/libusb/LibusbHandles.h"
#include "platform/libusb/ProductString.h"
#include "platform/libusb/UdevMonitor.h"
#include "platform/libusb/UsbVendorDevices.h"

namespace {

constexpr int kConfigurationValue = 1;
constexpr std::uint8_t kDescriptorTypeDevice = 1;
constexpr std::uint8_t kDescriptorTypeConfiguration = 2;
// A cancelled transfer ends within a few event passes; the slice only bounds
// one pass so that a wake-up is never missed.
constexpr int kCancelSliceMs = 100;

struct OpenDevice {
  LibusbHandlePtr handle;
  std::string path;
  VendorInterface vendor;
  bool detachedKernelDriver = false;
  bool claimed = false;
};

struct Completion {
  LibusbTransferPtr transfer;
  DeviceHandle owner = kInvalidDeviceHandle;
  int done = 0;  // libusb's "completed" flag for event handling
  bool inFlight = false;
  libusb_transfer_status status = LIBUSB_TRANSFER_ERROR;  // no outcome before a request ends
  int actual = 0;
  std::vector<unsigned char> controlBuffer;  // SETUP packet + data stage
  std::uint8_t* inData = nullptr;            // caller's buffer for an IN data stage
  std::uint32_t inCapacity = 0;
};

void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer) {
  auto* completion = static_cast<Completion*>(transfer->user_data);
  completion->status = transfer->status;
  completion->actual = std::max(transfer->actual_length, 0);
  if (completion->inData != nullptr && transfer->status == LIBUSB_TRANSFER_COMPLETED) {
    const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(completion->actual),
                                                    completion->inCapacity);
    std::memcpy(completion->inData, libusb_control_transfer_get_data(transfer), n);
  }
  completion->inFlight = false;
  completion->done = 1;
}

OpenFailure OpenFailureOf(int error) {
  switch (error) {
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
      return OpenFailure::kAbsent;
    case LIBUSB_ERROR_ACCESS:
      return OpenFailure::kAccessDenied;
    case LIBUSB_ERROR_BUSY:
      return OpenFailure::kBusy;
    default:
      return OpenFailure::kOther;
  }
}

ProductSource ToSource(LibusbPlatform::Description description) {
  switch (description) {
    case LibusbPlatform::Description::kDeviceRegistry:
      return ProductSource::kDeviceRegistry;
    case LibusbPlatform::Description::kStringDescriptor:
      return ProductSource::kStringDescriptor;
    case LibusbPlatform::Description::kPlatformDefault:
      break;
  }
  return DefaultProductSource();
}

}  // namespace

struct LibusbPlatform::Impl {
  LibusbContextPtr context;
  ProductSource source = ProductSource::kDeviceRegistry;
  std::map<DeviceHandle, std::unique_ptr<OpenDevice>> devices;
  std::map<CompletionToken, std::unique_ptr<Completion>> completions;
  DeviceHandle nextHandle = 1;

  OpenDevice* Device(DeviceHandle handle) {
    auto it = devices.find(handle);
    return it == devices.end() ? nullptr : it->second.get();
  }
  Completion* Find(CompletionToken token) {
    auto it = completions.find(token);
    return it == completions.end() ? nullptr : it->second.get();
  }

  // Runs libusb's event handling until the transfer's callback has run or the
  // deadline has passed. False when event handling itself failed.
  bool HandleEventsUntil(Completion& c, std::chrono::steady_clock::time_point deadline) {
    while (c.done == 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return true;
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
      timeval tv{};
      tv.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
      tv.tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000);
      const int r = libusb_handle_events_timeout_completed(context.get(), &tv, &c.done);
      if (r != LIBUSB_SUCCESS && r != LIBUSB_ERROR_INTERRUPTED) return false;
    }
    return true;
  }

  // One pass over whatever libusb has ready, without blocking.
  void PollEvents(Completion& c) {
    timeval zero{};
    libusb_handle_events_timeout_completed(context.get(), &zero, &c.done);
  }

  // Cancels the transfer and returns once its callback has run: only then has
  // libusb let go of the caller's buffer.
  void CancelAndReap(Completion& c) {
    if (!c.inFlight) return;
    libusb_cancel_transfer(c.transfer.get());  // NOT_FOUND: already ending; reap it all the same
    while (c.inFlight) {
      HandleEventsUntil(
          c, std::chrono::steady_clock::now() + std::chrono::milliseconds(kCancelSliceMs));
    }
  }

  void CancelAllOf(DeviceHandle handle) {
    for (auto& [token, c] : completions) {
      if (c->owner == handle && c->inFlight) CancelAndReap(*c);
    }
  }

  // The open-time requests.
  bool OpenPrepare(OpenDevice& d) {
    const int active = libusb_kernel_driver_active(d.handle.get(), d.vendor.number);
    if (active == 1) {
      if (libusb_detach_kernel_driver(d.handle.get(), d.vendor.number) != LIBUSB_SUCCESS) {
        return false;
      }
      d.detachedKernelDriver = true;
    } else if (active != 0 && active != LIBUSB_ERROR_NOT_SUPPORTED) {
      return false;
    }
    int configuration = 0;
    if (libusb_get_configuration(d.handle.get(), &configuration) != LIBUSB_SUCCESS) return false;
    if (configuration == kConfigurationValue) return true;
    return libusb_set_configuration(d.handle.get(), kConfigurationValue) == LIBUSB_SUCCESS;
  }

  bool GetDescriptor(OpenDevice& d, const GetDescriptorRequest& request) {
    if (request.type != kDescriptorTypeDevice && request.type != kDescriptorTypeConfiguration) {
      return false;
    }
    if (request.reply.empty() || request.reply.data() == nullptr) return false;
    const int length = static_cast<int>(std::min<std::size_t>(request.reply.size(), 0xFFFF));
    return libusb_get_descriptor(d.handle.get(), request.type, 0, request.reply.data(), length) >=
           0;
  }

  bool OpenFinish(OpenDevice& d) {
    if (d.claimed) return true;
    if (libusb_claim_interface(d.handle.get(), d.vendor.number) != LIBUSB_SUCCESS) return false;
    d.claimed = true;
    return true;
  }

  // Fills the completion's transfer for a control request. False when its
  // spans do not make a request.
  bool Prepare(OpenDevice& d, Completion& c, const ControlRequest& request) {
    const SetupPacket& setup = request.setup;
    // The data stage is the span: it must hold exactly wLength bytes.
    if (request.data.size() != setup.wLength) return false;
    c.controlBuffer.assign(LIBUSB_CONTROL_SETUP_SIZE + setup.wLength, 0);
    libusb_fill_control_setup(c.controlBuffer.data(), setup.bmRequestType, setup.bRequest,
                              setup.wValue, setup.wIndex, setup.wLength);
    if (IsDeviceToHost(setup)) {
      c.inData = request.data.data();
      c.inCapacity = setup.wLength;
    } else if (setup.wLength > 0) {
      std::memcpy(c.controlBuffer.data() + LIBUSB_CONTROL_SETUP_SIZE, request.data.data(),
                  setup.wLength);
    }
    libusb_fill_control_transfer(c.transfer.get(), d.handle.get(), c.controlBuffer.data(),
                                 OnTransferDone, &c, 0);
    return true;
  }

  // Fills the completion's transfer for a bulk request; false when the pipe or
  // the data make none.
  bool Prepare(OpenDevice& d, Completion& c, const BulkOutRequest& request) {
    if (!d.claimed || request.pipe == 0 || request.pipe > d.vendor.bulkOut.size()) return false;
    // A bulk request without data moves nothing the device could place.
    if (request.data.data() == nullptr || request.data.empty()) return false;
    if (request.data.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    // libusb only reads an OUT buffer; the transfer never writes through it.
    libusb_fill_bulk_transfer(c.transfer.get(), d.handle.get(), d.vendor.bulkOut[request.pipe - 1],
                              const_cast<unsigned char*>(request.data.data()),
                              static_cast<int>(request.data.size()), OnTransferDone, &c, 0);
    return true;
  }
};

LibusbPlatform::LibusbPlatform(Description description) : impl_(std::make_unique<Impl>()) {
  impl_->source = ToSource(description);
  libusb_context* context = nullptr;
  if (libusb_init(&context) == LIBUSB_SUCCESS) impl_->context.reset(context);
}

LibusbPlatform::~LibusbPlatform() {
  // Transfers first (they point into handles), then handles, then lists; the
  // context goes last with impl_'s members in reverse order.
  for (auto& [token, c] : impl_->completions) impl_->CancelAndReap(*c);
  impl_->completions.clear();
  std::vector<DeviceHandle> open;
  for (auto& [handle, d] : impl_->devices) open.push_back(handle);
  for (DeviceHandle handle : open) Close(handle);
}

int LibusbPlatform::OpenHandleCount() const {
  return static_cast<int>(impl_->devices.size());
}
int LibusbPlatform::LiveCompletionCount() const {
  return static_cast<int>(impl_->completions.size());
}
int LibusbPlatform::TransfersInFlight() const {
  return static_cast<int>(std::count_if(impl_->completions.begin(), impl_->completions.end(),
                                        [](const auto& entry) { return entry.second->inFlight; }));
}

// --- Discovery ----------------------------------------------------------------

std::optional<std::vector<DeviceCandidate>> LibusbPlatform::ListCandidates(
    const InterfaceClassId&) {
  if (!impl_->context) return std::nullopt;
  std::vector<DeviceCandidate> candidates;
  for (const UsbVendorDevice& device : ListVendorDevices(impl_->context.get())) {
    ProductRead read = ReadProductString(impl_->source, device.device.get(),
                                         device.path.substr(std::strlen("usb:")));
    DeviceCandidate candidate;
    candidate.path = device.path;
    candidate.description = std::move(read.product);
    if (read.accessDenied) candidate.descriptionFailure = OpenFailure::kAccessDenied;
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

// --- Opening and open-time requests ---------------------------------------------

OpenResult LibusbPlatform::OpenPath(const std::string& path) {
  if (!impl_->context) return {kInvalidDeviceHandle, OpenFailure::kOther};
  // Walk the bus afresh: the path names a place, and whatever sits there now is
  // what the caller gets (or nothing, when it has gone or is no vendor device).
  for (UsbVendorDevice& candidate : ListVendorDevices(impl_->context.get())) {
    if (candidate.path != path) continue;
    libusb_device_handle* raw = nullptr;
    const int r = libusb_open(candidate.device.get(), &raw);
    if (r != LIBUSB_SUCCESS) return {kInvalidDeviceHandle, OpenFailureOf(r)};
    auto device = std::make_unique<OpenDevice>();
    device->handle.reset(raw);
    device->path = candidate.path;
    device->vendor = std::move(candidate.vendor);
    const DeviceHandle handle = impl_->nextHandle++;
    impl_->devices.emplace(handle, std::move(device));
    return {handle, OpenFailure::kNone};
  }
  return {kInvalidDeviceHandle, OpenFailure::kAbsent};
}

bool LibusbPlatform::SendRequest(DeviceHandle handle, const OpenTimeRequest& request) {
  OpenDevice* device = impl_->Device(handle);
  if (device == nullptr) return false;
  if (std::holds_alternative<OpenPrepareRequest>(request)) return impl_->OpenPrepare(*device);
  if (const auto* descriptor = std::get_if<GetDescriptorRequest>(&request)) {
    return impl_->GetDescriptor(*device, *descriptor);
  }
  return impl_->OpenFinish(*device);
}

void LibusbPlatform::Close(DeviceHandle handle) {
  auto it = impl_->devices.find(handle);
  if (it == impl_->devices.end()) return;
  impl_->CancelAllOf(handle);
  for (auto& [token, c] : impl_->completions) {
    if (c->owner == handle) c->owner = kInvalidDeviceHandle;
  }
  OpenDevice& device = *it->second;
  if (device.claimed) libusb_release_interface(device.handle.get(), device.vendor.number);
  if (device.detachedKernelDriver) {
    libusb_attach_kernel_driver(device.handle.get(), device.vendor.number);
  }
  impl_->devices.erase(it);  // libusb_close
}

// --- Asynchronous requests --------------------------------------------------------

CompletionToken LibusbPlatform::CreateCompletion() {
  if (!impl_->context) return kNoCompletion;
  auto completion = std::make_unique<Completion>();
  completion->transfer.reset(libusb_alloc_transfer(0));
  if (!completion->transfer) return kNoCompletion;
  const auto token = reinterpret_cast<CompletionToken>(completion.get());
  impl_->completions.emplace(token, std::move(completion));
  return token;
}

SubmitResult LibusbPlatform::Submit(DeviceHandle handle, CompletionToken token,
                                    const TransferRequest& request) {
  OpenDevice* device = impl_->Device(handle);
  Completion* c = impl_->Find(token);
  if (device == nullptr || c == nullptr || c->inFlight) return SubmitResult::kRefused;
  c->done = 0;
  c->status = LIBUSB_TRANSFER_ERROR;
  c->actual = 0;
  c->inData = nullptr;
  c->inCapacity = 0;
  const bool prepared =
      std::visit([&](const auto& typed) { return impl_->Prepare(*device, *c, typed); }, request);
  if (!prepared) return SubmitResult::kRefused;
  c->owner = handle;
  c->inFlight = true;
  if (libusb_submit_transfer(c->transfer.get()) != LIBUSB_SUCCESS) {
    c->inFlight = false;
    return SubmitResult::kRefused;
  }
  // libusb never completes a transfer inside the submission: its end is seen
  // in event handling, so every accepted request is pending.
  return SubmitResult::kPending;
}

WaitResult LibusbPlatform::Wait(CompletionToken token, std::uint32_t timeoutMs) {
  Completion* c = impl_->Find(token);
  if (c == nullptr) return WaitResult::kFailed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  if (!impl_->HandleEventsUntil(*c, deadline)) return WaitResult::kFailed;
  if (c->done == 0 && c->inFlight) impl_->PollEvents(*c);  // a zero limit still looks once
  return c->done != 0 ? WaitResult::kSignalled : WaitResult::kTimedOut;
}

CompletionState LibusbPlatform::ReadCompletion(DeviceHandle, CompletionToken token,
                                               std::uint32_t* bytes) {
  Completion* c = impl_->Find(token);
  if (c == nullptr) return CompletionState::kFailed;
  if (c->inFlight) impl_->PollEvents(*c);
  if (c->inFlight) return CompletionState::kRunning;
  if (c->status != LIBUSB_TRANSFER_COMPLETED) return CompletionState::kFailed;
  if (bytes != nullptr) *bytes = static_cast<std::uint32_t>(c->actual);
  return CompletionState::kSucceeded;
}

void LibusbPlatform::CancelAndWait(DeviceHandle handle, CompletionToken token) {
  if (impl_->Device(handle) != nullptr) impl_->CancelAllOf(handle);
  Completion* c = impl_->Find(token);
  if (c != nullptr) impl_->CancelAndReap(*c);
}

void LibusbPlatform::ReleaseCompletion(CompletionToken token) {
  Completion* c = impl_->Find(token);
  if (c == nullptr) return;
  impl_->CancelAndReap(*c);  // libusb must be done with the transfer before it is freed
  impl_->completions.erase(token);
}

std::unique_ptr<BusWatch> LibusbPlatform::WatchBus(std::function<void()> changed) {
  return WatchUsbDevices(std::move(changed));
}
