// The Detect job on any identity record the device may send, ending in any way
// the reply can end: the record is parsed and reported without reading past it,
// the job succeeds exactly when the whole record arrived and names the
// bootloader, and the device is closed on every ending.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bootloader/DeviceDetails.h"
#include "bootloader/Requests.h"
#include "jobs/DeviceText.h"
#include "jobs/Jobs.h"
#include "platform/Clock.h"
#include "sim/SimPlatform.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/VirtualClock.h"
#include "transport/Discovery.h"

namespace {

// How the identity-record read ends, taken from the input's first byte.
enum class ReplyEnd { kWhole, kShort, kFailed, kNever, kGone, kCount };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto end = static_cast<ReplyEnd>(data[0] % static_cast<int>(ReplyEnd::kCount));
  DeviceDetailsRecord record{};
  // The record the device holds: the input's bytes, zero-filled to 128.
  std::memcpy(record.data(), data + 1, std::min<std::size_t>(size - 1, record.size()));

  // One firmware for all runs: a fresh one allocates and fills both
  // processors' flash, which Detect never touches. Detect re-arms the details
  // read at its start, so nothing of an earlier run shows.
  // Time passes only on sleeps, and a sleep costs nothing (not even the
  // yield of the tests' default, a wait on a busy machine).
  static VirtualClock clock(VirtualClock::kNoPause);
  static const std::shared_ptr<BootloaderFirmware> firmware =
      std::make_shared<BootloaderFirmware>(clock);
  SetActiveClock(&clock);
  SimPlatform platform(clock);
  SimDeviceSpec spec;
  spec.firmware = firmware;
  platform.AddDevice(spec);
  platform.Firmware().SetDetails(record);
  const std::uint8_t detailsRead = reqDetailsRead;
  switch (end) {
    case ReplyEnd::kWhole:
    case ReplyEnd::kCount:
      break;
    case ReplyEnd::kShort:
      platform.InjectFault(
          {SimFault::kShortReply, std::nullopt, SimRequestKind::kControl, detailsRead});
      break;
    case ReplyEnd::kFailed:
      platform.InjectFault(
          {SimFault::kCompleteWithFailure, std::nullopt, SimRequestKind::kControl, detailsRead});
      break;
    case ReplyEnd::kNever:
      platform.InjectFault(
          {SimFault::kNeverComplete, std::nullopt, SimRequestKind::kControl, detailsRead});
      break;
    case ReplyEnd::kGone:
      platform.InjectFault(
          {SimFault::kDeviceGone, std::nullopt, SimRequestKind::kControl, detailsRead});
      break;
  }
  SetActivePlatform(&platform);
  RecordingWindow window;
  const JobOutcome outcome = RunDetectJob(window).outcome;
  SetActivePlatform(nullptr);
  SetActiveClock(nullptr);

  const DeviceDetails details = ParseDeviceDetails(record);
  // Texts stop at the record's end even without a NUL.
  FUZZ_REQUIRE(details.deviceId.size() <= kDeviceDetailsSize - details_offset::kDeviceId,
               "device id within the record");
  FUZZ_REQUIRE(details.serialNumber.size() <= kSerialNumberRoom, "serial number within its room");
  FUZZ_REQUIRE(details.uiDeviceId.size() <= kDeviceDetailsSize - details_offset::kUiDeviceId,
               "UI device id within the record");

  const bool named = details.deviceId.find(BootloaderId) != std::string::npos;
  const bool whole = end == ReplyEnd::kWhole || end == ReplyEnd::kCount;
  FUZZ_REQUIRE((outcome == JobOutcome::kSucceeded) == (whole && named),
               "success exactly on a whole record that names the bootloader");
  FUZZ_REQUIRE(outcome == JobOutcome::kSucceeded || outcome == JobOutcome::kFailed,
               "Detect succeeds or fails");

  const std::vector<std::string> texts = window.LogTexts();
  FUZZ_REQUIRE(texts.size() >= 2, "separator and first step logged");
  const std::string& last = texts.back();
  if (!whole) {
    FUZZ_REQUIRE(last == "Error2!\r\n", "a record not read whole ends in Error2!");
  } else if (!named) {
    FUZZ_REQUIRE(last == "Incorrect device, exit!\r\n", "a foreign record is refused");
  } else {
    // The report: four DSP lines, and four more when the UI marker is there.
    const std::size_t reportTexts = details.hasUiFields ? 8 : 4;
    FUZZ_REQUIRE(texts.size() == 7 + reportTexts, "the report's lines, no more, no fewer");
    FUZZ_REQUIRE(texts[7] == "Dev ID:\t" + EscapedDeviceText(details.deviceId) + "\r\n",
                 "Dev ID line");
    FUZZ_REQUIRE(texts[9] == "Dev SN:\t" + EscapedDeviceText(details.serialNumber) + "\r\n",
                 "Dev SN line");
    FUZZ_REQUIRE(texts[10] == "HW Ver:\t" + std::to_string(details.hwVersionMajor) + "." +
                                  std::to_string(details.hwVersionMinor) + "\r\n",
                 "HW Ver line");
  }
  for (const std::string& text : texts) {
    FUZZ_REQUIRE(!text.empty(), "no empty log text");
    // A device's text never breaks a line or sends a control sequence.
    std::string_view body = text;
    if (body.ends_with("\r\n")) body.remove_suffix(2);
    for (char c : body) {
      const auto b = static_cast<unsigned char>(c);
      FUZZ_REQUIRE(c == '\t' || (b >= 0x20 && b < 0x7F), "log texts are printable");
    }
  }
  FUZZ_REQUIRE(platform.OpenHandleCount() == 0, "device closed");
  FUZZ_REQUIRE(platform.LiveCompletionCount() == 0, "no completion left");
  FUZZ_REQUIRE(platform.AbandonedRequestCount() == 0, "no request left in flight");
  return 0;
}
