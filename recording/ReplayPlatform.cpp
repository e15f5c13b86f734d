/*
 * Plays a recording back through the platform interface. Calls with a request line of their own
 * build a RecordedEntry and pass it to Take, which compares it with the entry at next_ and either
 * moves on or sets difference_. Submit also claims the end line that follows, and Wait,
 * ReadCompletion and CancelAndWait answer from its observations by moving the transfer's cursor.
 * Public methods lock mutex_, and the private helpers rely on that lock being held. Transfers keep
 * pointers into recording_.entries, so that vector must not change while they exist.
 */
#include "recording/ReplayPlatform.h"

#include <algorithm>
#include <cstring>
#include <variant>

#include "platform/Clock.h"
#include "platform/crypto/Digests.h"
#include "recording/Hex.h"
#include "recording/RecordingWriter.h"

namespace {

// No gap in a session the program made is longer than its longest time limit
// (10 s) and a little; a recording that says otherwise must not hold a replay.
constexpr std::uint64_t kMaxPacedGapMs = 15000;

// Describes a call that has no request line of its own in the same shape as one, such as
// {"op":"wait","c":3}. The op is inserted without escaping, so it must be a plain word.
std::string CompletionCall(const char* op, CompletionToken completion) {
  return std::string("{\"op\":\"") + op + "\",\"c\":" + std::to_string(completion) + "}";
}

bool IsWaiting(const Observation& o) {
  return (o.kind == Observation::Kind::kWait && o.wait == WaitResult::kTimedOut) ||
         (o.kind == Observation::Kind::kRead && o.state == CompletionState::kRunning);
}

}  // namespace

ReplayPlatform::ReplayPlatform(ParsedRecording recording, bool timing)
    : recording_(std::move(recording)), timing_(timing) {}

std::optional<std::string> ReplayPlatform::FirstDifference() const {
  std::lock_guard lock(mutex_);
  return difference_;
}

void ReplayPlatform::Finish() {
  std::lock_guard lock(mutex_);
  // An earlier difference stays the one reported, and a recording played to its last entry leaves
  // nothing to report.
  if (difference_ || next_ >= recording_.entries.size()) return;
  const RecordedEntry& unplayed = recording_.entries[next_];
  Differ(unplayed.number, DescribeRequest(unplayed), "nothing more (the session ended)");
}

void ReplayPlatform::Differ(std::uint64_t number, const std::string& recorded,
                            const std::string& sent) {
  // Only the first difference is kept, since whatever follows it may be just its consequence.
  if (difference_) return;
  difference_ = "request " + std::to_string(number) + ": recorded " + recorded + ", sent " + sent;
}

// Compares the text of both requests, so exactly the fields that RequestFields writes count; entry
// numbers, time gaps and outcomes do not.
bool ReplayPlatform::Matches(const RecordedEntry& recorded, const RecordedEntry& sent) const {
  if (recorded.op != sent.op) return false;
  RecordedEntry compared = sent;
  if (recorded.op == RecordedOp::kControl && recorded.valueAtRunTime) {
    // The recorded value and flag go into a copy of the sent request, so both texts agree on them,
    // while the other SETUP fields and the data must still match. Without the flag, "anyValue"
    // would stand in the recorded text only.
    compared.setup.wValue = recorded.setup.wValue;
    compared.valueAtRunTime = true;
  }
  return DescribeRequest(recorded) == DescribeRequest(compared);
}

// Holds a request back until its recorded distance from the start of the previous one. With the
// previous start at 1000, a gap of 400 and the clock at 1150, it sleeps 250 ms; a gap of 60000
// counts as 15000. The first request has nothing to be measured from and is not delayed.
void ReplayPlatform::PaceRequest(const RecordedEntry& recorded) {
  Clock& clock = ActiveClock();
  if (timing_ && anyRequest_) {
    const std::uint64_t due = previousStartMs_ + std::min(recorded.dtMs, kMaxPacedGapMs);
    const std::uint64_t now = clock.NowMs();
    if (due > now)
      clock.SleepMs(static_cast<std::uint32_t>(std::min<std::uint64_t>(due - now, UINT32_MAX)));
  }
  // Read after the sleep, so the next gap counts from when this request really started.
  previousStartMs_ = clock.NowMs();
  anyRequest_ = true;
}

const RecordedEntry* ReplayPlatform::Take(const RecordedEntry& sent) {
  if (difference_) return nullptr;
  const std::vector<RecordedEntry>& entries = recording_.entries;
  if (next_ >= entries.size()) {
    // There is no entry to take a number from, so the one after the last is used: with 12 entries,
    // the report names request 13.
    Differ(entries.size() + 1, "nothing (the recording ends)", DescribeRequest(sent));
    return nullptr;
  }
  const RecordedEntry& recorded = entries[next_];
  if (!Matches(recorded, sent)) {
    Differ(recorded.number, DescribeRequest(recorded), DescribeRequest(sent));
    return nullptr;
  }
  // Moves on only after a match, so a difference leaves next_ at the entry that was not played.
  ++next_;
  PaceRequest(recorded);
  return &recorded;
}

ReplayPlatform::Transfer* ReplayPlatform::Find(CompletionToken completion) {
  const auto it = transfers_.find(completion);
  return it != transfers_.end() ? &it->second : nullptr;
}

ReplayPlatform::Transfer* ReplayPlatform::Recorded(CompletionToken completion, const char* call) {
  Transfer* transfer = Find(completion);
  // A completion that is unknown or was never submitted gives null without counting as a
  // difference.
  if (difference_ || transfer == nullptr || !transfer->submitted) return nullptr;
  if (transfer->end == nullptr) {
    Differ(recording_.entries.size() + 1, "nothing (the recording ends)",
           CompletionCall(call, completion));
    return nullptr;
  }
  return transfer;
}

void ReplayPlatform::SkipWaiting(Transfer& transfer) {
  if (transfer.end == nullptr) return;
  // Stops at the first observation that is more than "not done yet". With a timed-out wait, a
  // running read and then a cancel, the cursor goes from 0 to 2.
  while (transfer.cursor < transfer.end->seen.size() &&
         IsWaiting(transfer.end->seen[transfer.cursor])) {
    ++transfer.cursor;
  }
}

std::optional<std::vector<DeviceCandidate>> ReplayPlatform::ListCandidates(
    const InterfaceClassId& cls) {
  std::lock_guard lock(mutex_);
  RecordedEntry sent;
  sent.op = RecordedOp::kList;
  sent.classId = FormatClassId(cls);
  const RecordedEntry* recorded = Take(sent);
  if (recorded == nullptr) return std::nullopt;
  return recorded->devices;
}

OpenResult ReplayPlatform::OpenPath(const std::string& path) {
  std::lock_guard lock(mutex_);
  RecordedEntry sent;
  sent.op = RecordedOp::kOpen;
  sent.path = path;
  const RecordedEntry* recorded = Take(sent);
  if (recorded == nullptr) return OpenResult{kInvalidDeviceHandle, OpenFailure::kOther};
  if (recorded->openFailure != OpenFailure::kNone) {
    return OpenResult{kInvalidDeviceHandle, recorded->openFailure};
  }
  // The caller gets the recorded handle number, so the later requests that use it match the
  // handles in their entries.
  return OpenResult{static_cast<DeviceHandle>(recorded->handle), OpenFailure::kNone};
}

bool ReplayPlatform::SendRequest(DeviceHandle handle, const OpenTimeRequest& request) {
  std::lock_guard lock(mutex_);
  RecordedEntry sent;
  sent.handle = handle;
  const auto* descriptor = std::get_if<GetDescriptorRequest>(&request);
  if (descriptor != nullptr) {
    sent.op = RecordedOp::kDescriptor;
    sent.descriptorType = descriptor->type;
    // The size of the reply buffer is part of the request, so asking for the same descriptor with
    // another size is a difference.
    sent.capacity = static_cast<std::uint32_t>(descriptor->reply.size());
  } else {
    sent.op = std::holds_alternative<OpenPrepareRequest>(request) ? RecordedOp::kPrepare
                                                                  : RecordedOp::kFinish;
  }
  const RecordedEntry* recorded = Take(sent);
  if (recorded == nullptr) return false;
  if (descriptor != nullptr && recorded->ok) {
    // Copies no more than both sides hold; a shorter reply leaves the rest of the buffer as it
    // was.
    std::copy_n(recorded->reply.begin(), std::min(recorded->reply.size(), descriptor->reply.size()),
                descriptor->reply.begin());
  }
  return recorded->ok;
}

void ReplayPlatform::Close(DeviceHandle handle) {
  std::lock_guard lock(mutex_);
  RecordedEntry sent;
  sent.op = RecordedOp::kClose;
  sent.handle = handle;
  // Close has no result to return, but a mismatch still sets difference_ and ends the replay.
  Take(sent);
}

CompletionToken ReplayPlatform::CreateCompletion() {
  std::lock_guard lock(mutex_);
  if (difference_) return kNoCompletion;
  const std::vector<RecordedEntry>& entries = recording_.entries;
  // A create entry that comes next is answered with no completion. Otherwise creation has no
  // entry: it succeeds without going through Take, so it is neither compared nor paced.
  if (next_ < entries.size() && entries[next_].op == RecordedOp::kCreate) {
    ++next_;
    return kNoCompletion;
  }
  // Tokens count up from 1 and are not reused. Submit compares them with the recorded "c", so
  // completions must be created in the recorded order.
  const CompletionToken token = nextCompletion_++;
  transfers_[token] = Transfer{};
  return token;
}

SubmitResult ReplayPlatform::Submit(DeviceHandle handle, CompletionToken completion,
                                    const TransferRequest& request) {
  std::lock_guard lock(mutex_);
  Transfer* transfer = Find(completion);
  RecordedEntry sent;
  sent.handle = handle;
  sent.completion = transfer != nullptr ? completion : 0;
  std::span<std::uint8_t> inData;
  if (const auto* control = std::get_if<ControlRequest>(&request)) {
    sent.op = RecordedOp::kControl;
    sent.setup = control->setup;
    if (IsDeviceToHost(control->setup)) {
      // This is a view of the caller's buffer, filled only by a successful ReadCompletion, so the
      // buffer must stay valid until then.
      inData = control->data;
    } else if (control->data.data() != nullptr) {
      sent.out.assign(control->data.begin(), control->data.end());
    }
  } else {
    const auto& bulk = std::get<BulkOutRequest>(request);
    sent.op = RecordedOp::kBulk;
    sent.pipe = bulk.pipe;
    sent.length = static_cast<std::uint32_t>(bulk.data.size());
    sent.sha256 = Sha256Hex(bulk.data);
  }
  const RecordedEntry* recorded = Take(sent);
  // The transfer's state is left alone unless the request matched. After that it is reset, so one
  // completion can serve several transfers in turn.
  if (recorded == nullptr || transfer == nullptr) return SubmitResult::kRefused;
  *transfer = Transfer{};
  transfer->submitted = true;
  transfer->refused = recorded->submit == SubmitResult::kRefused;
  transfer->inData = inData;
  transfer->submittedAtMs = ActiveClock().NowMs();
  const std::vector<RecordedEntry>& entries = recording_.entries;
  // The end entry is claimed only if it follows directly and names the same completion. For
  // control c=1, end c=1, bulk c=2, next_ then stands at the bulk entry, ready for the next Take.
  // Without this step, Take would compare the next request with an end entry and report a
  // difference.
  if (next_ < entries.size() && entries[next_].op == RecordedOp::kEnd &&
      entries[next_].completion == recorded->completion) {
    transfer->end = &entries[next_];
    ++next_;
  }
  return recorded->submit;
}

WaitResult ReplayPlatform::Wait(CompletionToken completion, std::uint32_t timeoutMs) {
  std::lock_guard lock(mutex_);
  Transfer* transfer = Recorded(completion, "wait");
  if (transfer == nullptr) return WaitResult::kFailed;
  Clock& clock = ActiveClock();
  const std::vector<Observation>& seen = transfer->end->seen;
  WaitResult result;
  // A recorded wait is used up only when it is the next observation; a read or cancel in its place
  // stays there for its own call.
  if (transfer->cursor < seen.size() && seen[transfer->cursor].kind == Observation::Kind::kWait) {
    result = seen[transfer->cursor++].wait;
  } else {
    // More waits than were recorded: the transfer goes on as it was last seen.
    const bool ends = transfer->signalled || (transfer->end->ended && !transfer->lastWaitTimedOut);
    // Once signalled, a transfer stays signalled. Otherwise one recorded as ended signals now,
    // unless its last wait timed out, in which case it times out again.
    result = ends ? WaitResult::kSignalled : WaitResult::kTimedOut;
  }
  if (result == WaitResult::kTimedOut) {
    clock.SleepMs(timeoutMs);
  } else if (result == WaitResult::kSignalled && timing_) {
    // Submitted at 5000 with doneMs 120 and the clock at 5030, this sleeps 90 ms, though never
    // longer than the caller's own limit.
    const std::uint64_t due = transfer->submittedAtMs + transfer->end->doneMs;
    const std::uint64_t now = clock.NowMs();
    if (due > now)
      clock.SleepMs(static_cast<std::uint32_t>(std::min<std::uint64_t>(due - now, timeoutMs)));
  }
  transfer->lastWaitTimedOut = result == WaitResult::kTimedOut;
  if (result == WaitResult::kSignalled) transfer->signalled = true;
  return result;
}

CompletionState ReplayPlatform::ReadCompletion(DeviceHandle, CompletionToken completion,
                                               std::uint32_t* bytes) {
  std::lock_guard lock(mutex_);
  Transfer* transfer = Recorded(completion, "read");
  if (transfer == nullptr) return CompletionState::kFailed;
  const std::vector<Observation>& seen = transfer->end->seen;
  std::optional<Observation> answer;
  if (transfer->cursor < seen.size() && seen[transfer->cursor].kind == Observation::Kind::kRead) {
    answer = seen[transfer->cursor++];
  } else {
    // A read that was not recorded here reads as the transfer was last seen.
    for (std::size_t i = transfer->cursor; i < seen.size() && !answer; ++i) {
      // Reads recorded after a cancel show the state the cancel led to, so they must not answer a
      // read made before it.
      if (seen[i].kind == Observation::Kind::kCancel) break;
      // A later read is used only after a signalled wait; before that it would reveal the outcome
      // too early. The cursor stays put, so the recorded read is still there to be answered in its
      // turn.
      if (seen[i].kind == Observation::Kind::kRead && transfer->signalled) answer = seen[i];
    }
    if (!answer) {
      Observation running;
      running.kind = Observation::Kind::kRead;
      // With nothing to look ahead to, the last state given is repeated, or running if there was
      // none.
      running.state = transfer->lastRead.value_or(CompletionState::kRunning);
      answer = running;
    }
  }
  transfer->lastRead = answer->state;
  // Data reaches the caller's buffer only with a successful read, cut to the smaller of the
  // recorded data and the buffer.
  if (answer->state == CompletionState::kSucceeded) {
    const std::vector<std::uint8_t>& in = transfer->end->in;
    std::copy_n(in.begin(), std::min(in.size(), transfer->inData.size()), transfer->inData.begin());
    if (bytes != nullptr) *bytes = answer->bytes;
  }
  return answer->state;
}

void ReplayPlatform::CancelAndWait(DeviceHandle, CompletionToken completion) {
  std::lock_guard lock(mutex_);
  Transfer* transfer = Recorded(completion, "cancel");
  if (transfer == nullptr) return;
  // The caller may have polled fewer times than recorded before cancelling, so leftover polls must
  // not hide the recorded cancel.
  SkipWaiting(*transfer);
  const std::vector<Observation>& seen = transfer->end->seen;
  if (transfer->cursor < seen.size() && seen[transfer->cursor].kind == Observation::Kind::kCancel) {
    ++transfer->cursor;
    return;
  }
  // The transfer was not cancelled at this point when recorded. The whole end line is shown
  // because its observations say what happened instead.
  Differ(transfer->end->number, FormatEntryLine(*transfer->end),
         CompletionCall("cancel", completion));
}

void ReplayPlatform::ReleaseCompletion(CompletionToken completion) {
  std::lock_guard lock(mutex_);
  Transfer* transfer = Find(completion);
  if (transfer == nullptr) return;
  if (!difference_ && transfer->submitted && transfer->end != nullptr) {
    const std::vector<Observation>& seen = transfer->end->seen;
    // Only a cancel still to come counts as a difference; unused waits and reads do not. For wait,
    // cancel, read, a release with the cursor at 1 differs, and with the cursor at 2 it does not.
    const bool cancelLeft = std::any_of(
        seen.begin() + static_cast<std::ptrdiff_t>(std::min(transfer->cursor, seen.size())),
        seen.end(), [](const Observation& o) { return o.kind == Observation::Kind::kCancel; });
    if (cancelLeft) {
      Differ(transfer->end->number, FormatEntryLine(*transfer->end),
             CompletionCall("release", completion));
    }
  }
  // The entry goes even after a difference; later calls with this token find no transfer.
  transfers_.erase(completion);
}
