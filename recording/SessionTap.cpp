/*
 * Builds the platform a session runs on and reports afterwards how the recording or replay went.
 * Open sets up a player alone, or a device with or without a recorder over it; Platform then hands
 * out the outermost of these, and FinishSession asks the player or recorder for its verdict.
 */
#include "recording/SessionTap.h"

#include "recording/RecordingPlatform.h"
#include "recording/RecordingReader.h"
#include "recording/ReplayPlatform.h"

std::unique_ptr<SessionTap> SessionTap::Open(
    const SessionTapOptions& options,
    const std::function<std::unique_ptr<DevicePlatform>()>& makeDevice, std::string* error) {
  std::unique_ptr<SessionTap> tap(new SessionTap());
  // Replay is checked first, so with both paths set nothing is recorded and no device is made.
  if (!options.replayPath.empty()) {
    ParsedRecording recording = ReadRecordingFile(options.replayPath);
    if (!recording.ok) {
      *error = "recording " + options.replayPath + ": " + recording.error;
      return nullptr;
    }
    tap->player_ = std::make_unique<ReplayPlatform>(std::move(recording), options.replayTiming);
    return tap;
  }
  tap->device_ = makeDevice();
  if (!options.recordPath.empty()) {
    RecordingPlatform::Options recorderOptions;
    recorderOptions.header = options.header;
    recorderOptions.runTimeValueRequests = options.runTimeValueRequests;
    // The recorder works on the device by reference. device_ is declared before recorder_, so the
    // recorder is destroyed first.
    tap->recorder_ = std::make_unique<RecordingPlatform>(*tap->device_, options.recordPath,
                                                         std::move(recorderOptions));
    if (!tap->recorder_->Started()) {
      *error = "recording " + options.recordPath + ": " + tap->recorder_->Problem();
      return nullptr;
    }
  }
  return tap;
}

// Defined here because the header only declares the recorder and player types, and unique_ptr
// needs them complete to delete them.
SessionTap::~SessionTap() = default;

DevicePlatform& SessionTap::Platform() {
  if (player_) return *player_;
  if (recorder_) return *recorder_;
  return *device_;
}

std::optional<SessionTap::Problem> SessionTap::FinishSession() {
  if (player_) {
    player_->Finish();
    if (const std::optional<std::string> difference = player_->FirstDifference()) {
      return Problem{"the replay differs from its recording at " + *difference, true};
    }
  }
  if (recorder_ && recorder_->WriteFailed()) {
    return Problem{"the recording could not be written in full", false, true};
  }
  return std::nullopt;
}
