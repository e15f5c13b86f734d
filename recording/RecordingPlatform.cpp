/*
 * Forwards device calls to a wrapped platform and writes what was asked and answered as numbered
 * lines of text. A synchronous request becomes one line when the inner call returns. A transfer
 * becomes two: Submit writes the first, then Wait, ReadCompletion and CancelAndWait gather
 * observations in the transfer's end entry, which ReleaseCompletion writes. The maps from handles
 * and completions to their small numbers, the line counter and the times are shared by all calls
 * and guarded by one mutex, which is taken after the inner call has returned.
 */
#include "recording/RecordingPlatform.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <type_traits>
#include <variant>

#include "platform/Clock.h"
#include "platform/crypto/Digests.h"
#include "recording/RecordingWriter.h"

namespace {

// What stands in the way of writing a recording at path; empty when nothing
// does. Only a file that is missing, empty or a recording already may be
// replaced; a character device (/dev/null) takes the lines as they come.
std::string ProblemOverwriting(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
  if (ec || type == std::filesystem::file_type::not_found ||
      type == std::filesystem::file_type::character) {
    return {};  // a path that cannot be looked at fails at the open, if at all
  }
  if (type == std::filesystem::file_type::directory) return "is a folder, not a recording";
  if (type != std::filesystem::file_type::regular) {
    return "is not a regular file (a FIFO or socket); nothing was recorded";
  }
  std::ifstream existing(path, std::ios::binary);
  // The array's size counts its terminating NUL, which a file does not hold, hence one byte less.
  std::string start(sizeof kRecordingStart - 1, '\0');
  existing.read(start.data(), static_cast<std::streamsize>(start.size()));
  const std::streamsize got = existing.gcount();
  // Nothing read covers both an empty file and one that cannot be opened for reading; the latter
  // is left to the open for writing. A file shorter than the marker leaves NULs at the end of
  // start, so even a correct first half does not compare equal and the file is kept.
  if (got == 0 || start == kRecordingStart) return {};
  return "exists and is not a recording; it was left as it is and nothing was recorded";
}

// ": No space left on device", the system's reason; empty when there is none.
std::string Because(int error) {
  return error != 0 ? ": " + std::generic_category().message(error) : std::string();
}

}  // namespace

RecordingPlatform::RecordingPlatform(DevicePlatform& inner, const std::string& path,
                                     Options options)
    : inner_(inner), options_(std::move(options)) {
  // This check has to come before the open below, because mode "wb" empties an existing file at
  // once.
  problem_ = ProblemOverwriting(path);
  if (!problem_.empty()) return;
  errno = 0;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    problem_ = "cannot be created" + Because(errno);
    return;
  }
  // A recording that cannot even take its header (a full file system,
  // /dev/full) is refused before the device is asked anything.
  const std::string header = FormatHeaderLine(options_.header) + "\n";
  // Cleared so that an error left by an earlier call is not reported as the reason for this one.
  errno = 0;
  // fputs may merely fill the stream's buffer, so a full disk can stay hidden until the flush;
  // both results are needed.
  if (std::fputs(header.c_str(), file_) < 0 || std::fflush(file_) != 0) {
    problem_ = "cannot be written" + Because(errno) + "; nothing was recorded";
    std::fclose(file_);
    file_ = nullptr;
  }
}

RecordingPlatform::~RecordingPlatform() {
  if (file_ != nullptr) std::fclose(file_);
}

bool RecordingPlatform::WriteFailed() const {
  std::lock_guard lock(mutex_);
  return writeFailed_;
}

// The caller holds mutex_. Times run from start to start, not from end to start: requests begun at
// 1000 and 1250 ms get dtMs 0 and 250, however long the first one took. The number is left for
// Write to give.
RecordedEntry RecordingPlatform::Begin(RecordedOp op, std::uint64_t startMs) {
  RecordedEntry entry;
  entry.op = op;
  entry.dtMs = anyRequest_ ? startMs - previousStartMs_ : 0;
  previousStartMs_ = startMs;
  anyRequest_ = true;
  return entry;
}

// The caller holds mutex_. The number is taken here and not in Begin, so numbers follow the order
// of lines in the file, end lines included. A failed write is remembered for WriteFailed and is
// not reported to the caller, whose session goes on.
void RecordingPlatform::Write(RecordedEntry& entry) {
  if (file_ == nullptr) return;
  entry.number = ++lines_;
  const std::string line = FormatEntryLine(entry) + "\n";
  if (std::fputs(line.c_str(), file_) < 0 || std::fflush(file_) != 0) writeFailed_ = true;
}

std::int64_t RecordingPlatform::HandleId(DeviceHandle handle) const {
  const auto it = handles_.find(handle);
  // A handle the wrapped realisation never handed out is written as 0.
  return it != handles_.end() ? it->second : 0;
}

std::optional<std::vector<DeviceCandidate>> RecordingPlatform::ListCandidates(
    const InterfaceClassId& cls) {
  // The clock is read before the inner call, so the line tells when the request began. The lock
  // comes after that call, so a slow device does not keep other threads from recording.
  const std::uint64_t start = ActiveClock().NowMs();
  std::optional<std::vector<DeviceCandidate>> candidates = inner_.ListCandidates(cls);
  std::lock_guard lock(mutex_);
  RecordedEntry entry = Begin(RecordedOp::kList, start);
  entry.classId = FormatClassId(cls);
  entry.devices = candidates;
  Write(entry);
  return candidates;
}

OpenResult RecordingPlatform::OpenPath(const std::string& path) {
  const std::uint64_t start = ActiveClock().NowMs();
  const OpenResult result = inner_.OpenPath(path);
  std::lock_guard lock(mutex_);
  RecordedEntry entry = Begin(RecordedOp::kOpen, start);
  entry.path = path;
  entry.openFailure = result.failure;
  // A failed open uses up no number: after one failure and one success, the success is handle 1.
  if (result.failure == OpenFailure::kNone) {
    handles_[result.handle] = nextHandle_;
    entry.handle = nextHandle_++;
  }
  Write(entry);
  return result;
}

bool RecordingPlatform::SendRequest(DeviceHandle handle, const OpenTimeRequest& request) {
  const std::uint64_t start = ActiveClock().NowMs();
  const bool ok = inner_.SendRequest(handle, request);
  std::lock_guard lock(mutex_);
  RecordedEntry entry;
  if (const auto* descriptor = std::get_if<GetDescriptorRequest>(&request)) {
    entry = Begin(RecordedOp::kDescriptor, start);
    entry.descriptorType = descriptor->type;
    entry.capacity = static_cast<std::uint32_t>(descriptor->reply.size());
    // The inner call has filled the caller's buffer by now. After a failure its content means
    // nothing, so the reply stays empty and only the capacity is recorded.
    if (ok) entry.reply.assign(descriptor->reply.begin(), descriptor->reply.end());
  } else {
    entry = Begin(std::holds_alternative<OpenPrepareRequest>(request) ? RecordedOp::kPrepare
                                                                      : RecordedOp::kFinish,
                  start);
  }
  entry.handle = HandleId(handle);
  entry.ok = ok;
  Write(entry);
  return ok;
}

void RecordingPlatform::Close(DeviceHandle handle) {
  const std::uint64_t start = ActiveClock().NowMs();
  inner_.Close(handle);
  std::lock_guard lock(mutex_);
  RecordedEntry entry = Begin(RecordedOp::kClose, start);
  // The number must be looked up before the erase; afterwards HandleId would give 0.
  entry.handle = HandleId(handle);
  handles_.erase(handle);
  Write(entry);
}

CompletionToken RecordingPlatform::CreateCompletion() {
  const std::uint64_t start = ActiveClock().NowMs();
  const CompletionToken token = inner_.CreateCompletion();
  std::lock_guard lock(mutex_);
  if (token == kNoCompletion) {
    // A creation that worked is implied by the transfer that uses it.
    RecordedEntry entry = Begin(RecordedOp::kCreate, start);
    entry.ok = false;
    Write(entry);
    return token;
  }
  Transfer& transfer = transfers_[token];
  // The inner platform may hand out a token value again after its release. The fresh record and
  // the new id keep the two uses apart in the recording.
  transfer = Transfer{};
  transfer.id = nextCompletion_++;
  return token;
}

SubmitResult RecordingPlatform::Submit(DeviceHandle handle, CompletionToken completion,
                                       const TransferRequest& request) {
  const std::uint64_t start = ActiveClock().NowMs();
  const SubmitResult result = inner_.Submit(handle, completion, request);
  std::lock_guard lock(mutex_);
  RecordedEntry entry;
  std::span<std::uint8_t> inData;
  if (const auto* control = std::get_if<ControlRequest>(&request)) {
    entry = Begin(RecordedOp::kControl, start);
    entry.setup = control->setup;
    // Marked only for a request that sends data or a value to the device; a listed bRequest in the
    // device-to-host direction keeps its exact wValue.
    entry.valueAtRunTime =
        std::find(options_.runTimeValueRequests.begin(), options_.runTimeValueRequests.end(),
                  control->setup.bRequest) != options_.runTimeValueRequests.end() &&
        !IsDeviceToHost(control->setup);
    if (IsDeviceToHost(control->setup)) {
      // A transfer still pending has not filled this buffer, so just the view is kept and
      // ReadCompletion copies the bytes once they have arrived. The caller's buffer must live
      // until then.
      inData = control->data;
    } else if (control->data.data() != nullptr) {
      entry.out.assign(control->data.begin(), control->data.end());
    }
  } else {
    const auto& bulk = std::get<BulkOutRequest>(request);
    entry = Begin(RecordedOp::kBulk, start);
    entry.pipe = bulk.pipe;
    entry.length = static_cast<std::uint32_t>(bulk.data.size());
    entry.sha256 = Sha256Hex(bulk.data);
  }
  entry.handle = HandleId(handle);
  const auto it = transfers_.find(completion);
  // Ids start at 1, so 0 marks a completion that CreateCompletion did not hand out or that was
  // already released.
  entry.completion = it != transfers_.end() ? it->second.id : 0;
  entry.submit = result;
  Write(entry);
  // Done for a refused submit too, so its release also writes an end line. Clearing the entry
  // drops observations that belong to an earlier use of the same completion.
  if (it != transfers_.end()) {
    Transfer& transfer = it->second;
    transfer.submitted = true;
    transfer.submittedAtMs = start;
    transfer.inData = inData;
    transfer.end = RecordedEntry{};
    transfer.end.op = RecordedOp::kEnd;
    transfer.end.completion = transfer.id;
  }
  return result;
}

// The caller holds mutex_. The first sign of an end wins: for a transfer submitted at 1000 ms, a
// wait signalled at 1040 and a read at 1045 leave doneMs at 40.
void RecordingPlatform::NoteEnded(Transfer& transfer) {
  if (transfer.end.ended) return;
  transfer.end.ended = true;
  transfer.end.doneMs = ActiveClock().NowMs() - transfer.submittedAtMs;
}

WaitResult RecordingPlatform::Wait(CompletionToken completion, std::uint32_t timeoutMs) {
  const WaitResult result = inner_.Wait(completion, timeoutMs);
  std::lock_guard lock(mutex_);
  const auto it = transfers_.find(completion);
  // Waiting on a completion that has no transfer yet is passed through but leaves no trace, since
  // no end line exists to hold it.
  if (it != transfers_.end() && it->second.submitted) {
    Observation seen;
    seen.kind = Observation::Kind::kWait;
    seen.timeoutMs = timeoutMs;
    seen.wait = result;
    it->second.end.seen.push_back(seen);
    if (result == WaitResult::kSignalled) NoteEnded(it->second);
  }
  return result;
}

CompletionState RecordingPlatform::ReadCompletion(DeviceHandle handle, CompletionToken completion,
                                                  std::uint32_t* bytes) {
  // The count is taken in a local because the recording needs it even when the caller passes a
  // null pointer. The caller's variable is written only on success.
  std::uint32_t moved = 0;
  const CompletionState state = inner_.ReadCompletion(handle, completion, &moved);
  if (bytes != nullptr && state == CompletionState::kSucceeded) *bytes = moved;
  std::lock_guard lock(mutex_);
  const auto it = transfers_.find(completion);
  if (it != transfers_.end() && it->second.submitted) {
    Transfer& transfer = it->second;
    Observation seen;
    seen.kind = Observation::Kind::kRead;
    seen.state = state;
    seen.bytes = state == CompletionState::kSucceeded ? moved : 0;
    transfer.end.seen.push_back(seen);
    if (state != CompletionState::kRunning) NoteEnded(transfer);
    // The data is copied at the first successful read; later reads add an observation but do not
    // copy again. For OUT and bulk transfers inData is empty, so nothing is taken.
    if (state == CompletionState::kSucceeded && transfer.end.in.empty() &&
        transfer.inData.data() != nullptr) {
      // The count is capped by the buffer: 18 bytes reported for a view of 8 copies 8, so the copy
      // cannot run past its end.
      const std::size_t size = std::min<std::size_t>(moved, transfer.inData.size());
      transfer.end.in.assign(transfer.inData.begin(), transfer.inData.begin() + size);
    }
  }
  return state;
}

void RecordingPlatform::CancelAndWait(DeviceHandle handle, CompletionToken completion) {
  inner_.CancelAndWait(handle, completion);
  std::lock_guard lock(mutex_);
  const auto it = transfers_.find(completion);
  // A cancel is noted but does not set the end time; that comes from a signalled wait or a read
  // that is no longer running.
  if (it != transfers_.end() && it->second.submitted) {
    Observation seen;
    seen.kind = Observation::Kind::kCancel;
    it->second.end.seen.push_back(seen);
  }
}

void RecordingPlatform::ReleaseCompletion(CompletionToken completion) {
  inner_.ReleaseCompletion(completion);
  std::lock_guard lock(mutex_);
  const auto it = transfers_.find(completion);
  if (it == transfers_.end()) return;
  if (it->second.submitted) {
    RecordedEntry& end = it->second.end;
    const std::uint64_t now = ActiveClock().NowMs();
    // Unlike a request line, an end line counts from its own submission: submitted at 1000 ms and
    // released at 1300 gives 300. It leaves previousStartMs_ alone, so the gap before the next
    // request is still measured from the last request.
    end.dtMs = now - it->second.submittedAtMs;
    Write(end);
  }
  // Erased last, because end refers into this record. A completion that was never submitted is
  // dropped without a line.
  transfers_.erase(it);
}
