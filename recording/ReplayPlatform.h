#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/DevicePlatform.h"
#include "recording/RecordingFormat.h"

// A realisation that answers from a recording instead of a device: each
// request must equal the recorded one (its kind, the handle and completion it
// names, the SETUP fields, the data sent or, for bulk data, its SHA-256;
// a wValue recorded as chosen at run time matches any value), and is answered
// with the recorded outcome and data.
//
// Waits and reads are answered from what was seen of the transfer: the
// recorded answers in order; a transfer recorded as still running when it was
// cancelled stays running (each wait takes its full limit on the active clock,
// so the caller's own time limits run out as they did) until it is cancelled.
// Without timing every other answer comes at once; with timing each request
// waits until as long after the previous one as recorded (15 s at most), and a
// transfer ends as long after its submission as it did.
//
// The first request that differs, or one past the recording's end, ends the
// replay: it is refused or fails, as does every request after it, and
// FirstDifference() names it. Transfers must run one at a time, as the
// transport runs them.
class ReplayPlatform final : public DevicePlatform {
 public:
  ReplayPlatform(ParsedRecording recording, bool timing);

  // "request N: recorded ..., sent ..." for the first difference; nullopt while
  // every request matched. Call Finish() first to count a recording that was
  // not played to its end.
  std::optional<std::string> FirstDifference() const;
  // Ends the replay: a recorded request that was never sent is a difference.
  void Finish();

  std::optional<std::vector<DeviceCandidate>> ListCandidates(const InterfaceClassId& cls) override;
  OpenResult OpenPath(const std::string& path) override;
  bool SendRequest(DeviceHandle handle, const OpenTimeRequest& request) override;
  void Close(DeviceHandle handle) override;
  CompletionToken CreateCompletion() override;
  SubmitResult Submit(DeviceHandle handle, CompletionToken completion,
                      const TransferRequest& request) override;
  WaitResult Wait(CompletionToken completion, std::uint32_t timeoutMs) override;
  CompletionState ReadCompletion(DeviceHandle handle, CompletionToken completion,
                                 std::uint32_t* bytes) override;
  void CancelAndWait(DeviceHandle handle, CompletionToken completion) override;
  void ReleaseCompletion(CompletionToken completion) override;

 private:
  struct Transfer {
    bool submitted = false;
    bool refused = false;
    const RecordedEntry* end = nullptr;  // how it was seen; null: the recording ends first
    std::size_t cursor = 0;              // next observation to answer
    std::span<std::uint8_t> inData;
    std::uint64_t submittedAtMs = 0;
    bool lastWaitTimedOut = false;
    bool signalled = false;
    std::optional<CompletionState> lastRead;
  };

  // Takes the next request line if it is of the op and, compared with `sent`,
  // matches; otherwise ends the replay naming the difference. Null when ended.
  const RecordedEntry* Take(const RecordedEntry& sent);
  bool Matches(const RecordedEntry& recorded, const RecordedEntry& sent) const;
  void Differ(std::uint64_t number, const std::string& recorded, const std::string& sent);
  void PaceRequest(const RecordedEntry& recorded);
  Transfer* Find(CompletionToken completion);
  // The submitted transfer with what was seen of it; null when there is none,
  // or when the recording ends before it did (a difference, named for call).
  Transfer* Recorded(CompletionToken completion, const char* call);
  // Skips the timed-out waits and running reads a transfer recorded before the
  // point that comes next in the caller's sequence (their number depends on
  // the clock).
  void SkipWaiting(Transfer& transfer);

  mutable std::mutex mutex_;
  ParsedRecording recording_;
  bool timing_;
  std::size_t next_ = 0;  // index of the next line
  std::optional<std::string> difference_;
  bool anyRequest_ = false;
  std::uint64_t previousStartMs_ = 0;
  std::map<CompletionToken, Transfer> transfers_;
  CompletionToken nextCompletion_ = 1;
};
