#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DevicePlatform.h"
#include "recording/RecordingFormat.h"

// A realisation that hands every request to another one and writes it, with
// its outcome, to a recording (RecordingFormat.h): the discovery result, each
// open step, each control request with its data, each bulk transfer by pipe,
// length and SHA-256 (never its data), how each transfer was seen to end, the
// close. Each line is flushed as it is written, so a session that crashes or
// loses its device leaves a readable recording up to its last request.
//
// Handles and completions are written as small numbers in the order they were
// handed out (1, 2, ...), not as the wrapped realisation's values. Times come
// from the active clock. Calls are answered exactly as the wrapped realisation
// answers them; a recording that cannot be written never changes a session.
class RecordingPlatform final : public DevicePlatform {
 public:
  // What else the recorder is told by its front end.
  struct Options {
    RecordingHeader header;
    // Control requests whose wValue the program chooses at run time (the
    // connection number); their lines say it matches any value on replay.
    std::vector<std::uint8_t> runTimeValueRequests;
  };

  // Starts the recording in path (the header line is written at once). Check
  // Started() before use. A path that holds anything but a recording (an
  // image named by mistake, a folder, a named pipe) is left as it is and
  // nothing is recorded: a recording must never destroy a file or wait for a
  // reader.
  RecordingPlatform(DevicePlatform& inner, const std::string& path, Options options);
  ~RecordingPlatform() override;
  RecordingPlatform(const RecordingPlatform&) = delete;
  RecordingPlatform& operator=(const RecordingPlatform&) = delete;

  // False when the file could not be created; nothing is recorded then.
  bool Started() const { return file_ != nullptr; }
  // Why it was not started ("cannot be created", "exists and is not a
  // recording ..."); empty once started.
  const std::string& Problem() const { return problem_; }
  // True once a line could not be written in full.
  bool WriteFailed() const;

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
    std::uint64_t id = 0;
    bool submitted = false;
    std::uint64_t submittedAtMs = 0;
    std::span<std::uint8_t> inData;  // a control IN request's data stage
    RecordedEntry end;
  };

  // A request line: numbered, timed since the previous one began.
  RecordedEntry Begin(RecordedOp op, std::uint64_t startMs);
  void Write(RecordedEntry& entry);
  std::int64_t HandleId(DeviceHandle handle) const;
  void NoteEnded(Transfer& transfer);

  DevicePlatform& inner_;
  Options options_;
  mutable std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::string problem_;
  bool writeFailed_ = false;
  std::uint64_t lines_ = 0;
  std::uint64_t previousStartMs_ = 0;
  bool anyRequest_ = false;
  std::map<DeviceHandle, std::int64_t> handles_;
  std::int64_t nextHandle_ = 1;
  std::map<CompletionToken, Transfer> transfers_;
  std::uint64_t nextCompletion_ = 1;
};
