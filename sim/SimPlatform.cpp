/*
 * Plays the host's driver for simulated devices, while BootloaderFirmware answers the protocol
 * itself. A request is first noted in the transcript, then checked and matched against the fault
 * rules, and finally executed against the firmware of the device behind its handle. Asynchronous
 * requests have no thread of their own: one that is due is carried out when a wait, a read or a
 * cancel looks at it. One mutex guards the state; methods ending in Locked expect it held, and
 * sleeping is done without it.
 */
#include "sim/SimPlatform.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "bootloader/Requests.h"

namespace {

// Standard USB descriptor types; AdmitLocked refuses a descriptor request for any other.
constexpr std::uint8_t kDescriptorTypeDevice = 1;
constexpr std::uint8_t kDescriptorTypeConfiguration = 2;

}  // namespace

SimPlatform::SimPlatform(Clock& clock) : clock_(clock) {}

SimPlatform::~SimPlatform() = default;

std::unique_ptr<SimPlatform> SimPlatform::MakeDemo(Clock& clock) {
  auto platform = std::make_unique<SimPlatform>(clock);
  SimDeviceSpec spec;
  spec.firmware = std::make_shared<BootloaderFirmware>(clock);
  spec.firmware->SetDetails(BootloaderFirmware::SampleDetails());
  platform->AddDevice(std::move(spec));
  // Requests fall due a millisecond after submission, so a caller normally has to wait instead of
  // finding the result ready.
  platform->SetRequestLatencyMs(1);
  return platform;
}

// The returned index stays valid: unplugging marks a device as gone but leaves it in the vector,
// and handles_ refers to devices by this index. A spec without firmware gets a default model on
// the platform's clock.
std::size_t SimPlatform::AddDevice(SimDeviceSpec spec) {
  std::lock_guard lock(mutex_);
  if (!spec.firmware) spec.firmware = std::make_shared<BootloaderFirmware>(clock_);
  devices_.push_back(Device{std::move(spec), false});
  return devices_.size() - 1;
}

// Fails what is still running on the device, through whichever handle it was sent; finished
// requests keep their outcome. Handles stay open until Close, but new requests on them are
// refused. An unknown index is ignored.
void SimPlatform::UnplugDevice(std::size_t device) {
  std::lock_guard lock(mutex_);
  if (device >= devices_.size()) return;
  devices_[device].gone = true;
  for (auto& [token, completion] : completions_) {
    if (!completion.request || completion.request->state != RequestState::kRunning) continue;
    const auto handle = handles_.find(completion.request->handle);
    if (handle != handles_.end() && handle->second == device) {
      completion.request->state = RequestState::kFailed;
      completion.request->bytes = 0;
    }
  }
}

BootloaderFirmware& SimPlatform::Firmware(std::size_t device) {
  return *FirmwarePtr(device);
}

// Throws std::out_of_range for an unknown index. The lock covers the lookup; the firmware has a
// lock of its own for later use.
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

int SimPlatform::OpenHandleCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(handles_.size());
}

int SimPlatform::LiveCompletionCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(completions_.size());
}

int SimPlatform::ListCount() const {
  std::lock_guard lock(mutex_);
  return listCount_;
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

std::optional<std::vector<DeviceCandidate>> SimPlatform::ListCandidates(
    const InterfaceClassId& cls) {
  std::lock_guard lock(mutex_);
  ++listCount_;
  // A failed listing is nullopt, whereas an empty vector means the listing worked and found
  // nothing.
  if (listFails_) return std::nullopt;
  std::vector<DeviceCandidate> candidates;
  if (!SameInterfaceClass(cls, BootloaderInterfaceClass)) return candidates;
  for (const Device& d : devices_) {
    if (d.gone) continue;
    DeviceCandidate candidate;
    // A device without the interface is still listed, with its path left unset.
    if (d.spec.hasInterface) candidate.path = d.spec.path;
    if (d.spec.descriptionReadable) candidate.description = d.spec.description;
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

// --- Opening and open-time requests -----------------------------------------------

OpenResult SimPlatform::OpenPath(const std::string& path) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    Device& d = devices_[i];
    // Passing over gone devices lets a newly added one with the same path be opened, as after
    // replugging.
    if (d.gone || d.spec.path != path) continue;
    if (!d.spec.opens) return {kInvalidDeviceHandle, d.spec.refusal};
    // Handle numbers count up and are not reused, so a handle kept after Close finds no device.
    const DeviceHandle handle = nextHandle_++;
    handles_.emplace(handle, i);
    ++openCount_;
    return {handle, OpenFailure::kNone};
  }
  return {kInvalidDeviceHandle, OpenFailure::kAbsent};
}

// The pointer goes into devices_, which AddDevice may reallocate, so it must not be kept once the
// lock is released. A gone device is returned too; callers have to test gone themselves.
SimPlatform::Device* SimPlatform::DeviceOfHandleLocked(DeviceHandle handle) {
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : &devices_[it->second];
}

// Notes the request in the transcript whether or not it is valid, so refused attempts can be seen
// as well. The return value says if its arguments are acceptable; marking the entry as accepted is
// left to the caller.
bool SimPlatform::AdmitLocked(const OpenTimeRequest& request, bool asynchronous, Request& r) {
  SimTranscriptEntry entry;
  entry.asynchronous = asynchronous;
  bool valid = true;
  if (const auto* descriptor = std::get_if<GetDescriptorRequest>(&request)) {
    entry.kind = SimRequestKind::kGetDescriptor;
    entry.descriptorType = descriptor->type;
    entry.length = static_cast<std::uint32_t>(descriptor->reply.size());
    entry.buffer = descriptor->reply.data() != nullptr;
    r.descriptorType = descriptor->type;
    r.out = descriptor->reply.data();
    r.length = entry.length;
    valid = (descriptor->type == kDescriptorTypeDevice ||
             descriptor->type == kDescriptorTypeConfiguration) &&
            entry.buffer && entry.length > 0;
  } else {
    entry.kind = std::holds_alternative<OpenPrepareRequest>(request) ? SimRequestKind::kOpenPrepare
                                                                     : SimRequestKind::kOpenFinish;
  }
  r.kind = entry.kind;
  // An index, not a pointer, because the transcript may grow or be cleared before the request
  // ends. Fault rules with a requestIndex are compared with it too.
  r.entry = transcript_.size();
  transcript_.push_back(std::move(entry));
  return valid;
}

bool SimPlatform::AdmitLocked(const TransferRequest& request, Request& r) {
  SimTranscriptEntry entry;
  entry.asynchronous = true;
  bool valid = false;
  if (const auto* control = std::get_if<ControlRequest>(&request)) {
    entry.kind = SimRequestKind::kControl;
    entry.setup = control->setup;
    entry.length = static_cast<std::uint32_t>(control->data.size());
    entry.buffer = control->data.data() != nullptr;
    r.setup = control->setup;
    // Both pointers are set here; Submit clears the one that the transfer's direction does not
    // use.
    r.out = control->data.data();
    r.outData = control->data.data();
    r.length = entry.length;
    const std::uint8_t type = control->setup.bmRequestType;
    // The setup packet must announce exactly the buffer's size: wLength 128 needs a span of 128
    // bytes. Unlike a bulk transfer, a control request may have no data at all.
    valid = (type == 0x40 || type == 0xC0) && control->setup.wLength == entry.length;
  } else {
    const auto& bulk = std::get<BulkOutRequest>(request);
    entry.kind = SimRequestKind::kBulk;
    entry.pipe = bulk.pipe;
    entry.length = static_cast<std::uint32_t>(bulk.data.size());
    entry.buffer = bulk.data.data() != nullptr;
    r.outData = bulk.data.data();
    r.length = entry.length;
    valid = bulk.pipe == kFlashPipe && entry.buffer && entry.length > 0;
  }
  r.kind = entry.kind;
  r.entry = transcript_.size();
  transcript_.push_back(std::move(entry));
  return valid;
}

// Tries the rules in the order they were injected. The first that matches and has no skips left
// decides, and those behind it are neither consulted nor counted down. A rule with times 0 is
// spent, while a negative count lasts without end.
std::optional<SimFault> SimPlatform::TakeFaultLocked(std::size_t index, SimRequestKind kind,
                                                     const std::string& path,
                                                     std::optional<std::uint8_t> bRequest,
                                                     std::uint32_t* delayMs) {
  for (SimFaultRule& rule : faults_) {
    if (rule.times == 0) continue;
    if (rule.requestIndex && *rule.requestIndex != index) continue;
    if (rule.kind && *rule.kind != kind) continue;
    // A rule naming a bRequest cannot match bulk or open-time requests, which carry none.
    if (rule.bRequest && (!bRequest || *rule.bRequest != *bRequest)) continue;
    if (rule.path && *rule.path != path) continue;
    // With skip 2 and times 1, two matching requests pass this rule by and the third gets the
    // fault. A skipped request may still be caught by a later rule.
    if (rule.skip > 0) {
      --rule.skip;
      continue;
    }
    if (rule.times > 0) --rule.times;
    *delayMs = rule.delayMs;
    return rule.fault;
  }
  return std::nullopt;
}

void SimPlatform::ExecuteLocked(Request& r) {
  // Failure is set first, so every early return below leaves a failed request with no bytes.
  r.state = RequestState::kFailed;
  r.bytes = 0;
  if (r.fault == SimFault::kCompleteWithFailure || r.fault == SimFault::kDeviceGone) return;
  Device* d = DeviceOfHandleLocked(r.handle);
  // Looked up again at execution, since the handle may have been closed or the device unplugged
  // after the request was accepted.
  if (d == nullptr || d->gone) return;
  BootloaderFirmware& fw = *d->spec.firmware;
  const bool shortReply = r.fault == SimFault::kShortReply;
  std::vector<std::uint8_t> delivered;
  bool reply = false;  // the request returns bytes into its span
  bool ok = false;
  std::uint32_t bytes = 0;

  switch (r.kind) {
    case SimRequestKind::kOpenPrepare:
    case SimRequestKind::kOpenFinish:
      ok = true;
      break;
    case SimRequestKind::kGetDescriptor:
      delivered = r.descriptorType == kDescriptorTypeDevice ? fw.DeviceDescriptor()
                                                            : fw.ConfigurationDescriptor();
      reply = true;
      ok = true;
      break;
    case SimRequestKind::kControl: {
      // For OUT this is a copy of the caller's data; for IN it is a zeroed buffer that the
      // firmware fills, so the caller's memory is written further down and on success alone.
      std::vector<std::uint8_t> stage(r.length, 0);
      reply = IsDeviceToHost(r.setup);
      if (!reply && r.length > 0) std::copy_n(r.outData, r.length, stage.begin());
      std::size_t n = 0;
      // The firmware takes its own lock while mutex_ is held; code that takes both must keep this
      // order to avoid a deadlock.
      ok = fw.Control(r.setup, stage, &n);
      if (reply) {
        stage.resize(std::min<std::size_t>(n, r.length));
        delivered = std::move(stage);
      } else {
        bytes = r.length;
      }
      break;
    }
    case SimRequestKind::kBulk:
      ok = fw.BulkOut(kSimBulkOutEndpoint, std::span<const std::uint8_t>(r.outData, r.length));
      bytes = r.length;
      break;
  }
  // A stall by the firmware ends as a failed request, with 0 bytes reported.
  if (!ok) return;
  if (reply) {
    // A reply: never more than the span holds, one byte fewer when told so.
    std::size_t n = std::min<std::size_t>(delivered.size(), r.length);
    // An erase status of 32 bytes read into a 128-byte span is first held to 32, then delivered as
    // 31.
    if (shortReply && n > 0) --n;
    delivered.resize(n);
    if (n > 0) std::copy_n(delivered.begin(), n, r.out);
    bytes = static_cast<std::uint32_t>(n);
    // The test is for a transcript cleared since submission, when the index may lie past its end.
    if (r.entry < transcript_.size()) transcript_[r.entry].data = delivered;
  } else if (shortReply && bytes > 0) {
    // For outgoing data the firmware has already taken everything; just the reported count drops,
    // from 512 to 511 for a flash block.
    --bytes;
  }
  r.state = RequestState::kSucceeded;
  r.bytes = bytes;
}

// Works in two locked steps with the latency slept between them, so other threads can use the
// platform meanwhile. The Device pointer from the first step is not used after the sleep;
// ExecuteLocked finds the device again through the handle.
bool SimPlatform::SendRequest(DeviceHandle handle, const OpenTimeRequest& request) {
  std::uint32_t waitMs = 0;
  Request r;
  {
    std::lock_guard lock(mutex_);
    if (!AdmitLocked(request, /*asynchronous=*/false, r)) return false;
    Device* d = DeviceOfHandleLocked(handle);
    if (d == nullptr || d->gone) return false;
    std::uint32_t delay = 0;
    // Asked after the validity and device checks, so a request refused there does not use up a
    // rule.
    r.fault = TakeFaultLocked(r.entry, r.kind, d->spec.path, std::nullopt, &delay);
    if (r.fault == SimFault::kRefuseAtSubmit) return false;
    transcript_[r.entry].accepted = true;
    if (r.fault == SimFault::kDeviceGone) d->gone = true;
    // A synchronous request that would never end is given up by the driver.
    if (r.fault == SimFault::kNeverComplete || r.fault == SimFault::kDeviceGone ||
        r.fault == SimFault::kWaitFails) {
      return false;
    }
    // An injected delay replaces the usual latency; it is not added to it.
    waitMs = r.fault == SimFault::kDelay ? delay : latencyMs_;
    if (r.fault == SimFault::kCompleteAtOnce) waitMs = 0;
  }
  clock_.SleepMs(waitMs);
  std::lock_guard lock(mutex_);
  r.handle = handle;
  ExecuteLocked(r);
  return r.state == RequestState::kSucceeded;
}

// Fails what still runs on the handle and drops its buffer pointers, so a late poll cannot touch
// memory the caller has freed. The completion records stay until ReleaseCompletion. A second Close
// of the same handle does nothing and is not counted.
void SimPlatform::Close(DeviceHandle handle) {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) return;
  for (auto& [token, completion] : completions_) {
    if (completion.request && completion.request->handle == handle &&
        completion.request->state == RequestState::kRunning) {
      completion.request->state = RequestState::kFailed;
      completion.request->out = nullptr;
      completion.request->outData = nullptr;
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
  // Starts with no request bound; waiting on it in this state sleeps the full timeout and reports
  // kTimedOut.
  completions_.emplace(token, Completion{});
  return token;
}

SubmitResult SimPlatform::Submit(DeviceHandle handle, CompletionToken completion,
                                 const TransferRequest& request) {
  std::lock_guard lock(mutex_);
  Request r;
  // Comes before the refusals below, so that each attempt leaves a transcript entry.
  const bool valid = AdmitLocked(request, r);

  auto c = completions_.find(completion);
  if (c == completions_.end()) return SubmitResult::kRefused;
  // A finished request does not block the record: the next submission replaces it and its result.
  if (c->second.request && c->second.request->state == RequestState::kRunning) {
    return SubmitResult::kRefused;  // one request per completion record
  }
  if (!valid) return SubmitResult::kRefused;
  Device* d = DeviceOfHandleLocked(handle);
  if (d == nullptr || d->gone) return SubmitResult::kRefused;

  std::optional<std::uint8_t> bRequest;
  if (r.kind == SimRequestKind::kControl) bRequest = r.setup.bRequest;
  std::uint32_t delay = 0;
  const std::optional<SimFault> fault =
      TakeFaultLocked(r.entry, r.kind, d->spec.path, bRequest, &delay);
  if (fault == SimFault::kRefuseAtSubmit) return SubmitResult::kRefused;

  // What the host hands over travels with the request: the OUT data is recorded
  // as sent at submission, an IN reply when it is delivered.
  SimTranscriptEntry& entry = transcript_[r.entry];
  entry.accepted = true;
  const bool inbound = r.kind == SimRequestKind::kControl && IsDeviceToHost(r.setup);
  if (inbound) {
    r.outData = nullptr;
  } else {
    r.out = nullptr;
    // The transcript gets its copy now, but the firmware reads the caller's buffer when the
    // request is executed. The caller must therefore keep it alive and unchanged until the request
    // has ended.
    if (r.outData != nullptr) entry.data.assign(r.outData, r.outData + r.length);
  }

  r.handle = handle;
  r.fault = fault;
  r.never = fault == SimFault::kNeverComplete || fault == SimFault::kWaitFails;
  r.waitFails = fault == SimFault::kWaitFails;
  r.dueMs = clock_.NowMs() + (fault == SimFault::kDelay ? delay : latencyMs_);
  // The submission still succeeds; the request fails once its latency has passed, as ExecuteLocked
  // turns this fault into a failure.
  if (fault == SimFault::kDeviceGone) d->gone = true;
  if (fault == SimFault::kCompleteAtOnce) {
    // The outcome is stored before returning, so ReadCompletion can fetch it without a wait.
    ExecuteLocked(r);
    c->second.request = std::move(r);
    return SubmitResult::kCompletedAtOnce;
  }
  c->second.request = std::move(r);
  return SubmitResult::kPending;
}

// Carries out a request whose time has come and leaves others alone. Submitted at 1000 with a
// latency of 1, it is still running when polled at 1000 and is executed at 1001. Calling it again
// is harmless, since an ended request is no longer kRunning.
void SimPlatform::MaybeCompleteLocked(Request& r) {
  if (r.state != RequestState::kRunning || r.never) return;
  if (clock_.NowMs() < r.dueMs) return;
  ExecuteLocked(r);
  r.out = nullptr;  // the driver is done with the buffers
  r.outData = nullptr;
}

// Sleeps at most until the request is due: with a timeout of 500 ms and 20 ms left, it sleeps 20.
// kSignalled means that the request has ended, well or badly; ReadCompletion tells which. One
// marked never sleeps the whole timeout, unless waitFails makes the wait itself fail at once.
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
  // Searched afresh, because the completion may have been released while the lock was free.
  auto c = completions_.find(completion);
  if (c == completions_.end()) return WaitResult::kFailed;
  if (!c->second.request) return WaitResult::kTimedOut;
  Request& r = *c->second.request;
  MaybeCompleteLocked(r);
  return r.state != RequestState::kRunning ? WaitResult::kSignalled : WaitResult::kTimedOut;
}

// Polls without sleeping. The handle must be the one the request was submitted on, and bytes is
// written on success alone.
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
  // Gives the bound request its chance to finish if it is already due; without this a transfer
  // that was complete in time would be reported as cancelled.
  if (c != completions_.end() && c->second.request) MaybeCompleteLocked(*c->second.request);
  for (auto& [token, other] : completions_) {
    if (other.request && other.request->handle == handle &&
        other.request->state == RequestState::kRunning) {
      other.request->state = RequestState::kFailed;
      // With the pointers cleared the caller may free its buffers as soon as this returns; no
      // sleep is needed, as the state changes under the lock.
      other.request->out = nullptr;
      other.request->outData = nullptr;
      ++cancelled_;
    }
  }
}

void SimPlatform::ReleaseCompletion(CompletionToken completion) {
  std::lock_guard lock(mutex_);
  auto c = completions_.find(completion);
  if (c == completions_.end()) return;
  // Erasing the record means a running request is not executed any more, so it counts as
  // abandoned.
  if (c->second.request && c->second.request->state == RequestState::kRunning) ++abandoned_;
  completions_.erase(c);
}
