#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/DevicePlatform.h"
#include "recording/RecordingFormat.h"

// What a front end was asked about recording: --record FILE, --replay FILE,
// --replay-timing. Both front ends give their options here and use the
// platform it hands back.
struct SessionTapOptions {
  std::string recordPath;  // empty: no recording
  std::string replayPath;  // empty: no replay
  bool replayTiming = false;
  RecordingHeader header;  // the program, its version and its command
  // Control requests whose wValue is chosen at run time (see RecordingPlatform).
  std::vector<std::uint8_t> runTimeValueRequests;
};

class RecordingPlatform;
class ReplayPlatform;

// The platform a session runs on: the chosen one, the chosen one under a
// recorder, or a player in its place (which needs no device at all).
class SessionTap {
 public:
  // Makes the session's platform. makeDevice is called only when a device is
  // needed (not on replay). On failure (a recording that cannot be created,
  // read or understood) the result is null and *error says why.
  static std::unique_ptr<SessionTap> Open(
      const SessionTapOptions& options,
      const std::function<std::unique_ptr<DevicePlatform>()>& makeDevice, std::string* error);
  ~SessionTap();
  SessionTap(const SessionTap&) = delete;
  SessionTap& operator=(const SessionTap&) = delete;

  DevicePlatform& Platform();
  // The device under the recorder or on its own; null on replay.
  DevicePlatform* Device() { return device_.get(); }

  // After the session: what the person must be told on standard error (a
  // replay that differed from its recording, a recording that could not be
  // written in full); nullopt when nothing went wrong. Either makes the
  // session fail whatever its job reported.
  struct Problem {
    std::string text;
    bool failsSession = false;
    // The recording asked for could not be written in full: unusable, as one
    // that could not be started is (the front ends exit with 2).
    bool recordingIncomplete = false;
  };
  std::optional<Problem> FinishSession();

 private:
  SessionTap() = default;

  std::unique_ptr<DevicePlatform> device_;
  std::unique_ptr<RecordingPlatform> recorder_;
  std::unique_ptr<ReplayPlatform> player_;
};
