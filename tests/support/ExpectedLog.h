#pragma once

// The logs the jobs write, built once: the update log of either processor up to
// the step that ended it, the restart's, and the Detect report of the simulated
// device. Lines are as RecordingWindow::LogLines gives them (no line ends);
// Texts are the appends one by one, each outcome with its "\r\n"; ConsoleText
// is the command line's standard output of the same lines.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "bootloader/Requests.h"

namespace expected_log {

inline const std::string kSeparator(51, '-');
inline const std::string kShortSeparator(21, '-');

// The update's steps in order; kDone stands for a job that went through them all.
enum class UpdateStep { kFileSelection, kConnect, kErase, kEraseWait, kWrite, kRestart, kDone };

// Where the update ended and what it said there. The erase wait's dots are
// logged before its outcome.
struct UpdateEnd {
  UpdateStep step = UpdateStep::kDone;
  std::string outcome = "Done.";
  std::string eraseDots;
};

inline UpdateEnd EndedAt(UpdateStep step, std::string outcome, std::string eraseDots = {}) {
  UpdateEnd end;
  end.step = step;
  end.outcome = std::move(outcome);
  end.eraseDots = std::move(eraseDots);
  return end;
}

inline const char* UpdateHeader(Processor processor) {
  return processor == Processor::kDsp ? "DSP Firmware update:" : "UI Firmware update:";
}

inline std::vector<std::string> UpdateStepNames(const std::string& eraseDots = {}) {
  return {"Check file selection...", "Trying to establish connection...",
          "Send erase command...",   "Waiting erase completion..." + eraseDots,
          "Write firmware...",       "Restart to normal mode..."};
}

// The index of the step that ended the update in UpdateStepNames.
inline std::size_t LastStep(const UpdateEnd& end) {
  return end.step == UpdateStep::kDone ? static_cast<std::size_t>(UpdateStep::kRestart)
                                       : static_cast<std::size_t>(end.step);
}

// The update log as lines: the separator, the header, each step that completed
// with "Done." and the step that ended the job with its outcome. afterFileCheck
// stands right after "Check file selection...Done." (a package's own lines).
inline std::vector<std::string> UpdateLog(Processor processor, const UpdateEnd& end = {},
                                          const std::vector<std::string>& afterFileCheck = {}) {
  const std::vector<std::string> steps = UpdateStepNames(end.eraseDots);
  const std::size_t last = LastStep(end);
  std::vector<std::string> lines = {kSeparator, UpdateHeader(processor)};
  for (std::size_t i = 0; i <= last; ++i) {
    lines.push_back(steps[i] + (i == last ? end.outcome : "Done."));
    if (i == 0 && last > 0) lines.insert(lines.end(), afterFileCheck.begin(), afterFileCheck.end());
  }
  return lines;
}

// What a signed package adds after the file check: its checks against the
// device, its version and release ("1.2.3.5 r, release 7") and its key.
inline std::vector<std::string> PackageCheckLines(const std::string& package,
                                                  const std::string& keyId) {
  return {"Check package...Done.",   "Package:\t" + package, "Key ID:\t" + keyId,
          "Reading details...Done.", "Check device...Done.", "Check version...Done."};
}

// The same log as the job appends it: each step text and each outcome apart.
inline std::vector<std::string> UpdateTexts(Processor processor, const UpdateEnd& end = {}) {
  const std::vector<std::string> steps = UpdateStepNames();
  const std::size_t last = LastStep(end);
  std::vector<std::string> texts = {kSeparator + "\r\n",
                                    std::string(UpdateHeader(processor)) + "\r\n"};
  for (std::size_t i = 0; i <= last; ++i) {
    texts.push_back(steps[i]);
    if (i == static_cast<std::size_t>(UpdateStep::kEraseWait) && !end.eraseDots.empty())
      texts.push_back(end.eraseDots);
    texts.push_back((i == last ? end.outcome : std::string("Done.")) + "\r\n");
  }
  return texts;
}

// The restart command's log: connect, then restart.
inline std::vector<std::string> RestartLog() {
  return {kSeparator, "Trying to establish connection...Done.", "Restart to normal mode...Done."};
}

// The simulated device's Detect report (its sample identity record).
inline std::vector<std::string> SampleDetectLog() {
  return {kSeparator,
          "Looking for Vela bootloader...Done.",
          "Reading details...Done.",
          kShortSeparator,
          "DSP Details:",
          "Dev ID:\tVela bootloader, ORBIS 2014",
          "Build:\t1.2.3.4 d",
          "Dev SN:\tA1B2C3",
          "HW Ver:\t0.2",
          kShortSeparator,
          "UI CPU Details:",
          "Build:\t2.0.1.7",
          "Dev ID:\tT"};
}

// Detect that found no device.
inline std::vector<std::string> DetectNotFoundLog() {
  return {kSeparator, "Looking for Vela bootloader...Not found!"};
}

// The same as the job appends it.
inline std::vector<std::string> DetectNotFoundTexts() {
  return {kSeparator + "\r\n", "Looking for Vela bootloader...", "Not found!\r\n"};
}

// Detect whose identity read ended with outcome ("Error1!", "Error2!").
inline std::vector<std::string> DetectReadFailedLog(const std::string& outcome) {
  return {kSeparator, "Looking for Vela bootloader...Done.", "Reading details..." + outcome};
}

// Lines as the command line prints them: each ended with "\n".
inline std::string ConsoleText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

// Lines as the window's log holds them: each ended with "\r\n".
inline std::string WindowText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace expected_log
