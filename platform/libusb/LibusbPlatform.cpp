#include "platform/libusb/LibusbPlatform.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/libusb/LibusbHandles.h"
#include "platform/libusb/ProductString.h"
#include "platform/libusb/UsbVendorDevices.h"
#include "transport/ControlCodes.h"

namespace {

constexpr int kConfigurationValue = 1;
constexpr std::uint8_t kDescriptorTypeDevice = 1;
constexpr std::uint8_t kDescriptorTypeConfiguration = 2;
constexpr std::size_t kControlBlockSize = 9;  // lead byte + SETUP packet
constexpr std::size_t kBulkBlockSize = 2;     // lead byte + pipe selector
// A cancelled transfer ends within a few event passes; the slice only bounds
// one pass so that a wake-up is never missed.
constexpr int kCancelSliceMs = 100;

struct DeviceList {
  std::vector<UsbVendorDevice> devices;
  std::vector<std::optional<std::string>> products;  // read on first ask
  std::vector<bool> productRead;
};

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
  libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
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

std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::string PermissionText(const std::string& path, const char* call) {
  const std::string rule = LibusbPlatform::kUdevRuleName;
  return "permission denied on USB device " + path + " (" + call +
         ": LIBUSB_ERROR_ACCESS). Install the udev rule " + rule +
         " as root: 'cmake --build <build folder> --target udev-install', or copy udev/" + rule +
         " to /etc/udev/rules.d/ and run 'udevadm control --reload-rules && udevadm trigger'; "
         "then unplug the device and plug it in again.";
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
  std::map<DeviceListToken, std::unique_ptr<DeviceList>> lists;
  std::map<DeviceHandle, std::unique_ptr<OpenDevice>> devices;
  std::map<CompletionToken, std::unique_ptr<Completion>> completions;
  DeviceHandle nextHandle = 1;

  mutable std::mutex problemMutex;
  std::string permissionProblem;

  void NotePermissionProblem(const std::string& path, const char* call) {
    std::lock_guard<std::mutex> lock(problemMutex);
    permissionProblem = PermissionText(path, call);
  }

  DeviceList* List(DeviceListToken token) {
    auto it = lists.find(token);
    return it == lists.end() ? nullptr : it->second.get();
  }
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

  bool GetDescriptor(OpenDevice& d, const std::uint8_t* in, std::uint32_t inLength, void* out,
                     std::uint32_t outCapacity, std::uint32_t* returned) {
    if (in == nullptr || inLength < 4 || (out == nullptr && outCapacity > 0)) return false;
    const std::uint32_t type = static_cast<std::uint32_t>(in[0]) | (in[1] << 8) | (in[2] << 16) |
                               (static_cast<std::uint32_t>(in[3]) << 24);
    if (type != kDescriptorTypeDevice && type != kDescriptorTypeConfiguration) return false;
    const int length = static_cast<int>(std::min<std::uint32_t>(outCapacity, 0xFFFF));
    const int r = libusb_get_descriptor(d.handle.get(), static_cast<std::uint8_t>(type), 0,
                                        static_cast<unsigned char*>(out), length);
    if (r < 0) return false;
    if (returned != nullptr) *returned = static_cast<std::uint32_t>(r);
    return true;
  }

  bool OpenFinish(OpenDevice& d) {
    if (d.claimed) return true;
    if (libusb_claim_interface(d.handle.get(), d.vendor.number) != LIBUSB_SUCCESS) return false;
    d.claimed = true;
    return true;
  }

  // Fills the completion's transfer for a control or bulk request. False when
  // the request block or the buffers do not make a request.
  bool Prepare(OpenDevice& d, Completion& c, std::uint32_t code, const std::uint8_t* in,
               std::uint32_t inLength, void* out, std::uint32_t outLength) {
    c.inData = nullptr;
    c.inCapacity = 0;
    if (out == nullptr && outLength > 0) return false;
    libusb_transfer* t = c.transfer.get();
    if (code == IoctlControlTransfer) {
      if (in == nullptr || inLength < kControlBlockSize) return false;
      const std::uint8_t* setup = in + 1;
      const std::uint16_t wLength = Le16(setup + 6);
      // The data stage is the output buffer: it must hold all wLength bytes.
      if (outLength < wLength) return false;
      c.controlBuffer.assign(LIBUSB_CONTROL_SETUP_SIZE + wLength, 0);
      std::memcpy(c.controlBuffer.data(), setup, LIBUSB_CONTROL_SETUP_SIZE);
      const bool deviceToHost = (setup[0] & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
      if (deviceToHost) {
        c.inData = static_cast<std::uint8_t*>(out);
        c.inCapacity = wLength;
      } else if (wLength > 0) {
        std::memcpy(c.controlBuffer.data() + LIBUSB_CONTROL_SETUP_SIZE, out, wLength);
      }
      libusb_fill_control_transfer(t, d.handle.get(), c.controlBuffer.data(), OnTransferDone, &c,
                                   0);
      return true;
    }
    if (code == IoctlBulkWrite) {
      if (in == nullptr || inLength < kBulkBlockSize || !d.claimed) return false;
      const std::uint8_t pipe = in[1];
      if (pipe == 0 || pipe > d.vendor.bulkOut.size()) return false;
      if (outLength > static_cast<std::uint32_t>(INT32_MAX)) return false;
      // libusb only reads an OUT buffer; the transfer never writes through it.
      libusb_fill_bulk_transfer(t, d.handle.get(), d.vendor.bulkOut[pipe - 1],
                                static_cast<unsigned char*>(out), static_cast<int>(outLength),
                                OnTransferDone, &c, 0);
      return true;
    }
    return false;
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
  impl_->lists.clear();
}

bool LibusbPlatform::Available() const {
  return impl_->context != nullptr;
}

std::string LibusbPlatform::LastPermissionProblem() const {
  std::lock_guard<std::mutex> lock(impl_->problemMutex);
  return impl_->permissionProblem;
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

DeviceListToken LibusbPlatform::ListDevices(const InterfaceClassId&) {
  if (!impl_->context) return kNoDeviceList;
  {
    std::lock_guard<std::mutex> lock(impl_->problemMutex);
    impl_->permissionProblem.clear();
  }
  auto list = std::make_unique<DeviceList>();
  list->devices = ListVendorDevices(impl_->context.get());
  list->products.resize(list->devices.size());
  list->productRead.resize(list->devices.size(), false);
  const auto token = reinterpret_cast<DeviceListToken>(list.get());
  impl_->lists.emplace(token, std::move(list));
  return token;
}

bool LibusbPlatform::DeviceAt(DeviceListToken token, std::uint32_t index) {
  DeviceList* list = impl_->List(token);
  return list != nullptr && index < list->devices.size();
}

DescriptionRead LibusbPlatform::ReadDescription(DeviceListToken token, std::uint32_t index,
                                                char* buffer, std::uint32_t capacity,
                                                std::uint32_t* required) {
  DeviceList* list = impl_->List(token);
  if (list == nullptr || index >= list->devices.size()) return DescriptionRead::kFailed;
  if (!list->productRead[index]) {
    const UsbVendorDevice& device = list->devices[index];
    ProductRead read = ReadProductString(impl_->source, device.device.get(),
                                         device.path.substr(std::strlen("usb:")));
    if (read.accessDenied) impl_->NotePermissionProblem(device.path, "libusb_open");
    list->products[index] = std::move(read.product);
    list->productRead[index] = true;
  }
  const std::optional<std::string>& product = list->products[index];
  if (!product) return DescriptionRead::kFailed;
  const auto size = static_cast<std::uint32_t>(product->size() + 1);
  if (required != nullptr) *required = size;
  if (buffer == nullptr || capacity < size) return DescriptionRead::kBufferTooSmall;
  std::memcpy(buffer, product->c_str(), size);
  return DescriptionRead::kOk;
}

bool LibusbPlatform::InterfaceAt(DeviceListToken token, const InterfaceClassId&,
                                 std::uint32_t index, InterfaceToken* iface) {
  if (!DeviceAt(token, index) || iface == nullptr) return false;
  *iface = static_cast<InterfaceToken>(index) + 1;  // 0 stays "none"
  return true;
}

std::uint32_t LibusbPlatform::InterfaceDetailSize(DeviceListToken token, InterfaceToken iface) {
  DeviceList* list = impl_->List(token);
  if (list == nullptr || iface == 0 || iface > list->devices.size()) return 0;
  return kDetailFixedSize + static_cast<std::uint32_t>(list->devices[iface - 1].path.size()) + 1;
}

const char* LibusbPlatform::FetchInterfaceDetail(DeviceListToken token, InterfaceToken iface,
                                                 void* record, std::uint32_t size) {
  const std::uint32_t needed = InterfaceDetailSize(token, iface);
  if (needed == 0 || record == nullptr || size < needed) return nullptr;
  const std::string& path = impl_->List(token)->devices[iface - 1].path;
  auto* bytes = static_cast<std::uint8_t*>(record);
  bytes[0] = static_cast<std::uint8_t>(kDetailFixedSize);
  bytes[1] = 0;
  bytes[2] = 0;
  bytes[3] = 0;
  char* text = reinterpret_cast<char*>(bytes + kDetailFixedSize);
  std::memcpy(text, path.c_str(), path.size() + 1);
  return text;
}

void LibusbPlatform::ReleaseList(DeviceListToken token) {
  impl_->lists.erase(token);
}

// --- Opening and open-time requests ---------------------------------------------

DeviceHandle LibusbPlatform::OpenPath(const char* path) {
  if (!impl_->context || path == nullptr) return kInvalidDeviceHandle;
  // Walk the bus afresh: the path names a place, and whatever sits there now is
  // what the caller gets (or nothing, when it has gone or is no vendor device).
  for (UsbVendorDevice& candidate : ListVendorDevices(impl_->context.get())) {
    if (candidate.path != path) continue;
    libusb_device_handle* raw = nullptr;
    const int r = libusb_open(candidate.device.get(), &raw);
    if (r != LIBUSB_SUCCESS) {
      if (r == LIBUSB_ERROR_ACCESS) impl_->NotePermissionProblem(candidate.path, "libusb_open");
      return kInvalidDeviceHandle;
    }
    auto device = std::make_unique<OpenDevice>();
    device->handle.reset(raw);
    device->path = candidate.path;
    device->vendor = std::move(candidate.vendor);
    const DeviceHandle handle = impl_->nextHandle++;
    impl_->devices.emplace(handle, std::move(device));
    return handle;
  }
  return kInvalidDeviceHandle;
}

bool LibusbPlatform::SendRequest(DeviceHandle handle, std::uint32_t code, const void* in,
                                 std::uint32_t inLength, void* out, std::uint32_t outCapacity,
                                 std::uint32_t* returned) {
  OpenDevice* device = impl_->Device(handle);
  if (device == nullptr) return false;
  if (returned != nullptr) *returned = 0;
  const auto* input = static_cast<const std::uint8_t*>(in);
  if (input == nullptr) inLength = 0;
  switch (code) {
    case IoctlOpenPrepare:
      return impl_->OpenPrepare(*device);
    case IoctlGetDescriptor:
      return impl_->GetDescriptor(*device, input, inLength, out, outCapacity, returned);
    case IoctlOpenFinish:
      return impl_->OpenFinish(*device);
    case IoctlControlTransfer:
    case IoctlBulkWrite:
      break;
    default:
      return false;
  }
  // A transfer sent synchronously: submit, then wait for its end without limit,
  // as a driver completing the request before it returns would.
  const CompletionToken completion = CreateCompletion();
  if (completion == kNoCompletion) return false;
  bool ok = false;
  if (Submit(handle, completion, code, in, inLength, out, outCapacity) == SubmitResult::kPending) {
    Completion& c = *impl_->Find(completion);
    while (c.inFlight) {
      if (!impl_->HandleEventsUntil(
              c, std::chrono::steady_clock::now() + std::chrono::milliseconds(kCancelSliceMs))) {
        impl_->CancelAndReap(c);
      }
    }
    ok = c.status == LIBUSB_TRANSFER_COMPLETED;
    if (ok && returned != nullptr) *returned = static_cast<std::uint32_t>(c.actual);
  }
  ReleaseCompletion(completion);
  return ok;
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

SubmitResult LibusbPlatform::Submit(DeviceHandle handle, CompletionToken token, std::uint32_t code,
                                    const void* in, std::uint32_t inLength, void* out,
                                    std::uint32_t outLength) {
  OpenDevice* device = impl_->Device(handle);
  Completion* c = impl_->Find(token);
  if (device == nullptr || c == nullptr || c->inFlight) return SubmitResult::kRefused;
  c->done = 0;
  c->status = LIBUSB_TRANSFER_ERROR;
  c->actual = 0;
  if (!impl_->Prepare(*device, *c, code, static_cast<const std::uint8_t*>(in),
                      in == nullptr ? 0 : inLength, out, outLength)) {
    return SubmitResult::kRefused;
  }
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
