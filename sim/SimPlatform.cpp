#include "sim/SimPlatform.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "transport/ControlCodes.h"
#include "transport/Discovery.h"

namespace {

// The detail record: a 4-byte little-endian size field, then the path.
constexpr std::uint32_t kDetailFixedPart = 4;
constexpr std::uint8_t kBulkPipeSelector = 1;

bool SameClass(const InterfaceClassId& a, const InterfaceClassId& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.data4[i] != b.data4[i]) return false;
  }
  return true;
}

SimRequestKind KindOf(std::uint32_t code) {
  switch (code) {
    case IoctlOpenPrepare:
      return SimRequestKind::kOpenPrepare;
    case IoctlGetDescriptor:
      return SimRequestKind::kGetDescriptor;
    case IoctlOpenFinish:
      return SimRequestKind::kOpenFinish;
    case IoctlControlTransfer:
      return SimRequestKind::kControl;
    case IoctlBulkWrite:
      return SimRequestKind::kBulk;
    default:
      return SimRequestKind::kOther;
  }
}

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

SetupPacket DecodeSetup(const std::vector<std::uint8_t>& block) {
  SetupPacket s;
  s.bmRequestType = block[1];
  s.bRequest = block[2];
  s.wValue = Le16(&block[3]);
  s.wIndex = Le16(&block[5]);
  s.wLength = Le16(&block[7]);
  return s;
}

}  // namespace

SimPlatform::SimPlatform(Clock& clock) : clock_(clock) {}

SimPlatform::~SimPlatform() = default;

std::unique_ptr<SimPlatform> SimPlatform::MakeDemo(Clock& clock) {
  auto platform = std::make_unique<SimPlatform>(clock);
  SimDeviceSpec spec;
  spec.firmware = std::make_shared<BootloaderFirmware>(clock);
  spec.firmware->SetDetails(BootloaderFirmware::SampleDetails());
  platform->AddDevice(std::move(spec));
  platform->SetRequestLatencyMs(1);
  return platform;
}

std::size_t SimPlatform::AddDevice(SimDeviceSpec spec) {
  std::lock_guard lock(mutex_);
  if (!spec.firmware) spec.firmware = std::make_shared<BootloaderFirmware>(clock_);
  devices_.push_back(Device{std::move(spec), false});
  return devices_.size() - 1;
}

BootloaderFirmware& SimPlatform::Firmware(std::size_t device) {
  return *FirmwarePtr(device);
}

std::shared_ptr<BootloaderFirmware> SimPlatform::FirmwarePtr(std::size_t device) {
  std::lock_guard lock(mutex_);
  return devices_.at(device).spec.firmware;
}

void SimPlatform::SetRequestLatencyMs(std::uint32_t ms) {
  std::lock_guard lock(mutex_);
  latencyMs_ = ms;
}

void SimPlatform::SetListFails(bool fails) {
  std::lock_guard lock(mutex_);
  listFails_ = fails;
}

void SimPlatform::SetCompletionCreationFails(bool fails) {
  std::lock_guard lock(mutex_);
  completionFails_ = fails;
}

int SimPlatform::CreatedCompletionCount() const {
  std::lock_guard lock(mutex_);
  return completionsCreated_;
}

void SimPlatform::InjectFault(const SimFaultRule& rule) {
  std::lock_guard lock(mutex_);
  faults_.push_back(rule);
}

std::vector<SimTranscriptEntry> SimPlatform::Transcript() const {
  std::lock_guard lock(mutex_);
  return transcript_;
}

void SimPlatform::ClearTranscript() {
  std::lock_guard lock(mutex_);
  transcript_.clear();
}

std::vector<std::uint32_t> SimPlatform::DescriptionCapacities() const {
  std::lock_guard lock(mutex_);
  return descriptionCapacities_;
}

int SimPlatform::OpenHandleCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(handles_.size());
}

int SimPlatform::LiveCompletionCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(completions_.size());
}

int SimPlatform::LiveListCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(lists_.size());
}

int SimPlatform::OpenCount() const {
  std::lock_guard lock(mutex_);
  return openCount_;
}

int SimPlatform::CloseCount() const {
  std::lock_guard lock(mutex_);
  return closeCount_;
}

int SimPlatform::AbandonedRequestCount() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

int SimPlatform::CancelledRequestCount() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

// --- Discovery -----------------------------------------------------------------

std::vector<std::size_t>* SimPlatform::ListLocked(DeviceListToken list) {
  auto it = lists_.find(list);
  return it == lists_.end() ? nullptr : &it->second;
}

SimPlatform::Device* SimPlatform::ListedDeviceLocked(DeviceListToken list, std::uint32_t index) {
  std::vector<std::size_t>* l = ListLocked(list);
  if (l == nullptr || index >= l->size()) return nullptr;
  return &devices_[(*l)[index]];
}

DeviceListToken SimPlatform::ListDevices(const InterfaceClassId& cls) {
  std::lock_guard lock(mutex_);
  if (listFails_) return kNoDeviceList;
  std::vector<std::size_t> present;
  if (SameClass(cls, BootloaderInterfaceClass)) {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      if (!devices_[i].gone) present.push_back(i);
    }
  }
  const DeviceListToken token = nextList_++;
  lists_.emplace(token, std::move(present));
  return token;
}

bool SimPlatform::DeviceAt(DeviceListToken list, std::uint32_t index) {
  std::lock_guard lock(mutex_);
  return ListedDeviceLocked(list, index) != nullptr;
}

DescriptionRead SimPlatform::ReadDescription(DeviceListToken list, std::uint32_t index,
                                             char* buffer, std::uint32_t capacity,
                                             std::uint32_t* required) {
  std::lock_guard lock(mutex_);
  descriptionCapacities_.push_back(capacity);
  Device* d = ListedDeviceLocked(list, index);
  if (d == nullptr || !d->spec.descriptionReadable) return DescriptionRead::kFailed;
  const std::string& text = d->spec.description;
  const bool terminated = !d->spec.descriptionUnterminated;
  const auto needed = static_cast<std::uint32_t>(text.size() + (terminated ? 1 : 0));
  if (required != nullptr) *required = needed;
  if (buffer == nullptr || capacity < needed || needed == 0) {
    return DescriptionRead::kBufferTooSmall;
  }
  std::memcpy(buffer, text.c_str(), needed);
  return DescriptionRead::kOk;
}

bool SimPlatform::InterfaceAt(DeviceListToken list, const InterfaceClassId& cls,
                              std::uint32_t index, InterfaceToken* iface) {
  std::lock_guard lock(mutex_);
  Device* d = ListedDeviceLocked(list, index);
  if (d == nullptr || !d->spec.hasInterface || !SameClass(cls, BootloaderInterfaceClass)) {
    return false;
  }
  if (iface != nullptr) *iface = static_cast<InterfaceToken>(index) + 1;
  return true;
}

std::uint32_t SimPlatform::InterfaceDetailSize(DeviceListToken list, InterfaceToken iface) {
  std::lock_guard lock(mutex_);
  if (iface == 0) return 0;
  Device* d = ListedDeviceLocked(list, static_cast<std::uint32_t>(iface - 1));
  if (d == nullptr || !d->spec.detailAvailable) return 0;
  return kDetailFixedPart + static_cast<std::uint32_t>(d->spec.path.size()) + 1;
}

const char* SimPlatform::FetchInterfaceDetail(DeviceListToken list, InterfaceToken iface,
                                              void* record, std::uint32_t size) {
  std::lock_guard lock(mutex_);
  if (iface == 0 || record == nullptr) return nullptr;
  Device* d = ListedDeviceLocked(list, static_cast<std::uint32_t>(iface - 1));
  if (d == nullptr || !d->spec.detailAvailable) return nullptr;
  const std::string& path = d->spec.path;
  if (size < kDetailFixedPart + path.size() + 1) return nullptr;
  auto* bytes = static_cast<std::uint8_t*>(record);
  bytes[0] = static_cast<std::uint8_t>(kDetailFixedPart);
  bytes[1] = 0;
  bytes[2] = 0;
  bytes[3] = 0;
  std::memcpy(bytes + kDetailFixedPart, path.c_str(), path.size() + 1);
  return reinterpret_cast<const char*>(bytes + kDetailFixedPart);
}

void SimPlatform::ReleaseList(DeviceListToken list) {
  std::lock_guard lock(mutex_);
  lists_.erase(list);
}

// --- Opening and open-time requests -----------------------------------------------

DeviceHandle SimPlatform::OpenPath(const char* path) {
  std::lock_guard lock(mutex_);
  if (path == nullptr) return kInvalidDeviceHandle;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    Device& d = devices_[i];
    if (d.gone || d.spec.path != path) continue;
    if (!d.spec.opens) return kInvalidDeviceHandle;
    const DeviceHandle handle = nextHandle_++;
    handles_.emplace(handle, i);
    ++openCount_;
    return handle;
  }
  return kInvalidDeviceHandle;
}

SimPlatform::Device* SimPlatform::DeviceOfHandleLocked(DeviceHandle handle) {
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : &devices_[it->second];
}

bool SimPlatform::ValidLocked(std::uint32_t code, const std::uint8_t* in, std::uint32_t inLength,
                              const void* out, std::uint32_t outLength) const {
  if (inLength > 0 && in == nullptr) return false;
  switch (code) {
    case IoctlOpenPrepare:
      return inLength == 2 && in[0] == 0x00 && in[1] == 0x01 && out != nullptr && outLength >= 2;
    case IoctlGetDescriptor: {
      if (inLength != 4 || out == nullptr || outLength == 0) return false;
      const std::uint32_t type = Le32(in);
      return type == 1 || type == 2;
    }
    case IoctlOpenFinish:
      return inLength == 0 && outLength == 0;
    case IoctlControlTransfer: {
      if (inLength != 9 || in[0] != 0) return false;
      if (in[1] != 0x40 && in[1] != 0xC0) return false;
      if (Le16(&in[7]) != outLength) return false;
      return outLength == 0 || out != nullptr;
    }
    case IoctlBulkWrite:
      return inLength == 2 && in[0] == 0 && in[1] == kBulkPipeSelector && out != nullptr &&
             outLength > 0;
    default:
      return false;
  }
}

std::optional<SimFault> SimPlatform::TakeFaultLocked(std::size_t index, SimRequestKind kind,
                                                     std::optional<std::uint8_t> bRequest,
                                                     std::uint32_t* delayMs) {
  for (SimFaultRule& rule : faults_) {
    if (rule.times == 0) continue;
    if (rule.requestIndex && *rule.requestIndex != index) continue;
    if (rule.kind && *rule.kind != kind) continue;
    if (rule.bRequest && (!bRequest || *rule.bRequest != *bRequest)) continue;
    if (rule.times > 0) --rule.times;
    *delayMs = rule.delayMs;
    return rule.fault;
  }
  return std::nullopt;
}

void SimPlatform::ExecuteLocked(Request& r) {
  r.state = RequestState::kFailed;
  r.bytes = 0;
  if (r.fault == SimFault::kCompleteWithFailure || r.fault == SimFault::kDeviceGone) return;
  Device* d = DeviceOfHandleLocked(r.handle);
  if (d == nullptr || d->gone) return;
  BootloaderFirmware& fw = *d->spec.firmware;
  const bool shortReply = r.fault == SimFault::kShortReply;
  std::vector<std::uint8_t> delivered;
  bool reply = false;  // the request returns bytes into its output buffer
  bool ok = false;
  std::uint32_t bytes = 0;

  switch (r.code) {
    case IoctlOpenPrepare:
      delivered = {0x00, 0x01};
      reply = true;
      ok = true;
      break;
    case IoctlGetDescriptor:
      delivered = Le32(r.in.data()) == 1 ? fw.DeviceDescriptor() : fw.ConfigurationDescriptor();
      reply = true;
      ok = true;
      break;
    case IoctlOpenFinish:
      ok = true;
      break;
    case IoctlControlTransfer: {
      const SetupPacket setup = DecodeSetup(r.in);
      std::vector<std::uint8_t> stage(r.outLength, 0);
      reply = (setup.bmRequestType & 0x80) != 0;
      if (!reply && r.outLength > 0) std::copy_n(r.out, r.outLength, stage.begin());
      std::size_t n = 0;
      ok = fw.Control(setup, stage, &n);
      if (reply) {
        stage.resize(std::min<std::size_t>(n, r.outLength));
        delivered = std::move(stage);
      } else {
        bytes = r.outLength;
      }
      break;
    }
    case IoctlBulkWrite:
      ok = fw.BulkOut(kSimBulkOutEndpoint, std::span<const std::uint8_t>(r.out, r.outLength));
      bytes = r.outLength;
      break;
    default:
      break;
  }
  if (!ok) return;
  if (reply) {
    // A reply: never more than the output capacity, one byte fewer when told so.
    std::size_t n = std::min<std::size_t>(delivered.size(), r.outLength);
    if (shortReply && n > 0) --n;
    delivered.resize(n);
    if (n > 0) std::copy_n(delivered.begin(), n, r.out);
    bytes = static_cast<std::uint32_t>(n);
    if (r.entry < transcript_.size()) transcript_[r.entry].data = delivered;
  } else if (shortReply && bytes > 0) {
    --bytes;
  }
  r.state = RequestState::kSucceeded;
  r.bytes = bytes;
}

bool SimPlatform::SendRequest(DeviceHandle handle, std::uint32_t code, const void* in,
                              std::uint32_t inLength, void* out, std::uint32_t outCapacity,
                              std::uint32_t* returned) {
  const auto* inBytes = static_cast<const std::uint8_t*>(in);
  std::uint32_t waitMs = 0;
  Request r;
  {
    std::lock_guard lock(mutex_);
    r.entry = transcript_.size();
    SimTranscriptEntry entry;
    entry.code = code;
    if (inBytes != nullptr) entry.requestBlock.assign(inBytes, inBytes + inLength);
    entry.outLength = outCapacity;
    entry.outBuffer = out != nullptr;
    transcript_.push_back(entry);
    if (!ValidLocked(code, inBytes, inLength, out, outCapacity)) return false;
    Device* d = DeviceOfHandleLocked(handle);
    if (d == nullptr || d->gone) return false;
    std::uint32_t delay = 0;
    r.fault = TakeFaultLocked(r.entry, KindOf(code), std::nullopt, &delay);
    if (r.fault == SimFault::kRefuseAtSubmit) return false;
    transcript_[r.entry].accepted = true;
    if (r.fault == SimFault::kDeviceGone) d->gone = true;
    // A synchronous request that would never end is given up by the driver.
    if (r.fault == SimFault::kNeverComplete || r.fault == SimFault::kDeviceGone ||
        r.fault == SimFault::kWaitFails) {
      return false;
    }
    waitMs = r.fault == SimFault::kDelay ? delay : latencyMs_;
    if (r.fault == SimFault::kCompleteAtOnce) waitMs = 0;
  }
  clock_.SleepMs(waitMs);
  std::lock_guard lock(mutex_);
  r.handle = handle;
  r.code = code;
  if (inBytes != nullptr) r.in.assign(inBytes, inBytes + inLength);
  r.out = static_cast<std::uint8_t*>(out);
  r.outLength = outCapacity;
  ExecuteLocked(r);
  if (returned != nullptr) *returned = r.bytes;
  return r.state == RequestState::kSucceeded;
}

void SimPlatform::Close(DeviceHandle handle) {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return;
  for (auto& [token, completion] : completions_) {
    if (completion.request && completion.request->handle == handle &&
        completion.request->state == RequestState::kRunning) {
      completion.request->state = RequestState::kFailed;
      completion.request->out = nullptr;
      ++abandoned_;
    }
  }
  handles_.erase(it);
  ++closeCount_;
}

// --- Asynchronous requests ----------------------------------------------------------

CompletionToken SimPlatform::CreateCompletion() {
  std::lock_guard lock(mutex_);
  if (completionFails_) return kNoCompletion;
  ++completionsCreated_;
  const CompletionToken token = nextCompletion_++;
  completions_.emplace(token, Completion{});
  return token;
}

SubmitResult SimPlatform::Submit(DeviceHandle handle, CompletionToken completion,
                                 std::uint32_t code, const void* in, std::uint32_t inLength,
                                 void* out, std::uint32_t outLength) {
  std::lock_guard lock(mutex_);
  const auto* inBytes = static_cast<const std::uint8_t*>(in);
  auto* outBytes = static_cast<std::uint8_t*>(out);
  const std::size_t index = transcript_.size();
  SimTranscriptEntry entry;
  entry.code = code;
  if (inBytes != nullptr) entry.requestBlock.assign(inBytes, inBytes + inLength);
  entry.outLength = outLength;
  entry.outBuffer = out != nullptr;
  entry.asynchronous = true;
  transcript_.push_back(entry);

  auto c = completions_.find(completion);
  if (c == completions_.end()) return SubmitResult::kRefused;
  if (c->second.request && c->second.request->state == RequestState::kRunning) {
    return SubmitResult::kRefused;  // one request per completion record
  }
  if (!ValidLocked(code, inBytes, inLength, out, outLength)) return SubmitResult::kRefused;
  Device* d = DeviceOfHandleLocked(handle);
  if (d == nullptr || d->gone) return SubmitResult::kRefused;

  const SimRequestKind kind = KindOf(code);
  std::optional<std::uint8_t> bRequest;
  if (kind == SimRequestKind::kControl) bRequest = inBytes[2];
  std::uint32_t delay = 0;
  const std::optional<SimFault> fault = TakeFaultLocked(index, kind, bRequest, &delay);
  if (fault == SimFault::kRefuseAtSubmit) return SubmitResult::kRefused;

  // What the host hands over travels with the request: the OUT data is recorded
  // as sent at submission, an IN reply when it is delivered.
  transcript_[index].accepted = true;
  const bool inbound = kind == SimRequestKind::kControl && (inBytes[1] & 0x80) != 0;
  if (!inbound && outBytes != nullptr) {
    transcript_[index].data.assign(outBytes, outBytes + outLength);
  }

  Request r;
  r.entry = index;
  r.handle = handle;
  r.code = code;
  r.in.assign(inBytes, inBytes + inLength);
  r.out = outBytes;
  r.outLength = outLength;
  r.fault = fault;
  r.never = fault == SimFault::kNeverComplete || fault == SimFault::kWaitFails;
  r.waitFails = fault == SimFault::kWaitFails;
  r.dueMs = clock_.NowMs() + (fault == SimFault::kDelay ? delay : latencyMs_);
  if (fault == SimFault::kDeviceGone) d->gone = true;
  if (fault == SimFault::kCompleteAtOnce) {
    ExecuteLocked(r);
    c->second.request = std::move(r);
    return SubmitResult::kCompletedAtOnce;
  }
  c->second.request = std::move(r);
  return SubmitResult::kPending;
}

void SimPlatform::MaybeCompleteLocked(Request& r) {
  if (r.state != RequestState::kRunning || r.never) return;
  if (clock_.NowMs() < r.dueMs) return;
  ExecuteLocked(r);
  r.out = nullptr;  // the driver is done with the buffer
}

WaitResult SimPlatform::Wait(CompletionToken completion, std::uint32_t timeoutMs) {
  std::uint32_t sleepMs = timeoutMs;
  {
    std::lock_guard lock(mutex_);
    auto c = completions_.find(completion);
    if (c == completions_.end()) return WaitResult::kFailed;
    if (c->second.request) {
      Request& r = *c->second.request;
      MaybeCompleteLocked(r);
      if (r.state != RequestState::kRunning) return WaitResult::kSignalled;
      if (r.waitFails) return WaitResult::kFailed;
      if (!r.never) {
        const std::uint64_t left = r.dueMs - clock_.NowMs();
        sleepMs = static_cast<std::uint32_t>(std::min<std::uint64_t>(timeoutMs, left));
      }
    }
  }
  clock_.SleepMs(sleepMs);
  std::lock_guard lock(mutex_);
  auto c = completions_.find(completion);
  if (c == completions_.end()) return WaitResult::kFailed;
  if (!c->second.request) return WaitResult::kTimedOut;
  Request& r = *c->second.request;
  MaybeCompleteLocked(r);
  return r.state != RequestState::kRunning ? WaitResult::kSignalled : WaitResult::kTimedOut;
}

CompletionState SimPlatform::ReadCompletion(DeviceHandle handle, CompletionToken completion,
                                            std::uint32_t* bytes) {
  std::lock_guard lock(mutex_);
  auto c = completions_.find(completion);
  if (c == completions_.end() || !c->second.request) return CompletionState::kFailed;
  Request& r = *c->second.request;
  if (r.handle != handle) return CompletionState::kFailed;
  MaybeCompleteLocked(r);
  switch (r.state) {
    case RequestState::kRunning:
      return CompletionState::kRunning;
    case RequestState::kFailed:
      return CompletionState::kFailed;
    case RequestState::kSucceeded:
      break;
  }
  if (bytes != nullptr) *bytes = r.bytes;
  return CompletionState::kSucceeded;
}

void SimPlatform::CancelAndWait(DeviceHandle handle, CompletionToken completion) {
  std::lock_guard lock(mutex_);
  // Like CancelIo: every running request on the handle is ended. The one bound
  // to the completion may have ended already; then it keeps its outcome.
  auto c = completions_.find(completion);
  if (c != completions_.end() && c->second.request) MaybeCompleteLocked(*c->second.request);
  for (auto& [token, other] : completions_) {
    if (other.request && other.request->handle == handle &&
        other.request->state == RequestState::kRunning) {
      other.request->state = RequestState::kFailed;
      other.request->out = nullptr;
      ++cancelled_;
    }
  }
}

void SimPlatform::ReleaseCompletion(CompletionToken completion) {
  std::lock_guard lock(mutex_);
  auto c = completions_.find(completion);
  if (c == completions_.end()) return;
  if (c->second.request && c->second.request->state == RequestState::kRunning) ++abandoned_;
  completions_.erase(c);
}
