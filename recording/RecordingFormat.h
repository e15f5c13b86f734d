#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/DevicePlatform.h"

// A recording of one session at the device seam, as JSON Lines: a header line,
// then one line per request that reached the device and one line per ended
// transfer (docs/recording-format.md describes every field). This header holds
// the recording as values; RecordingWriter.h writes them as lines,
// RecordingReader.h reads a whole recording back, RecordingNames.h names the
// words both use. The recorder and the player build on them.

inline constexpr char kRecordingFormatName[] = "vela-recording";
inline constexpr int kRecordingFormatVersion = 1;
// How every header line the recorder writes begins: a file that begins
// otherwise is not one of its recordings and is never overwritten by one.
inline constexpr char kRecordingStart[] = R"({"format":"vela-recording")";
// Longer lines are refused: no line the recorder writes comes near it.
inline constexpr std::size_t kMaxRecordingLineBytes = 1024 * 1024;
// Larger files are refused before they are read.
inline constexpr std::uint64_t kMaxRecordingFileBytes = 512ull * 1024 * 1024;

struct RecordingHeader {
  int version = kRecordingFormatVersion;
  std::string program;         // "vela-manager-cli", "vela-manager"
  std::string programVersion;  // the project's version
  std::vector<std::string> command;
};

// How a transfer was seen from its submission to its release, in call order.
struct Observation {
  enum class Kind { kWait, kRead, kCancel };
  Kind kind = Kind::kWait;
  std::uint32_t timeoutMs = 0;                       // kWait
  WaitResult wait = WaitResult::kSignalled;          // kWait
  CompletionState state = CompletionState::kFailed;  // kRead
  std::uint32_t bytes = 0;                           // kRead on kSucceeded
  bool operator==(const Observation&) const = default;
};

enum class RecordedOp {
  kList,        // ListCandidates
  kOpen,        // OpenPath
  kPrepare,     // SendRequest(OpenPrepareRequest)
  kDescriptor,  // SendRequest(GetDescriptorRequest)
  kFinish,      // SendRequest(OpenFinishRequest)
  kClose,       // Close
  kCreate,      // CreateCompletion, written only when it failed
  kControl,     // Submit(ControlRequest)
  kBulk,        // Submit(BulkOutRequest)
  kEnd,         // ReleaseCompletion of a submitted transfer: what was seen of it
};

// One line after the header. Which fields count depends on op.
struct RecordedEntry {
  std::uint64_t number = 0;  // 1 for the first line after the header
  std::uint64_t dtMs = 0;    // since the previous line's call began (kEnd: since its submission)
  RecordedOp op = RecordedOp::kList;

  std::string classId;                                  // kList
  std::optional<std::vector<DeviceCandidate>> devices;  // kList; nullopt: no list
  std::string path;                                     // kOpen
  OpenFailure openFailure = OpenFailure::kNone;         // kOpen
  std::int64_t handle = 0;          // kOpen (when opened), requests on a handle, kClose
  bool ok = false;                  // kPrepare, kDescriptor, kFinish (kCreate: always false)
  std::uint8_t descriptorType = 0;  // kDescriptor
  std::uint32_t capacity = 0;       // kDescriptor
  std::vector<std::uint8_t> reply;  // kDescriptor when ok: the reply buffer after the call
  std::uint64_t completion = 0;     // kControl, kBulk, kEnd
  SetupPacket setup;                // kControl
  bool valueAtRunTime = false;      // kControl: wValue is chosen at run time, matches any
  std::vector<std::uint8_t> out;    // kControl OUT: the data stage
  std::uint8_t pipe = 0;            // kBulk
  std::uint32_t length = 0;         // kBulk
  std::string sha256;               // kBulk: of the data, 64 hex digits
  SubmitResult submit = SubmitResult::kPending;  // kControl, kBulk
  std::vector<Observation> seen;                 // kEnd
  std::uint64_t doneMs = 0;                      // kEnd: submission to first sight of its end
  bool ended = false;                            // kEnd: the request was seen to end
  std::vector<std::uint8_t> in;                  // kEnd of a control IN that succeeded: the data
};

struct ParsedRecording {
  bool ok = false;
  std::string error;  // !ok: "line N: what is wrong"
  RecordingHeader header;
  std::vector<RecordedEntry> entries;
  // The last line had no line end and did not parse (a session cut off while
  // writing it); it was left out.
  bool droppedUnfinishedLine = false;
};
