#include "app/common/WindowController.h"

#include <cstring>
#include <utility>

#include "app/common/FormTable.h"
#include "app/common/SettingsLocation.h"
#include "app/common/WindowTexts.h"
#include "app/common/WorkingFolder.h"
#include "jobs/CommandMailbox.h"
#include "jobs/LogTexts.h"
#include "platform/Clock.h"
#include "settings/Ini.h"

std::string WorkingFolder;
Worker* WorkerThread = nullptr;

namespace {

constexpr int kRadix = 10;

}  // namespace

WindowController::WindowController(WindowSkin& skin, JobWindow& window, WorkerJobs jobs)
    : skin_(skin), window_(window), jobs_(std::move(jobs)) {}

WindowController::~WindowController() {
  if (worker_ && WorkerThread == worker_.get()) WorkerThread = nullptr;
  worker_.reset();
  if (WorkerForm == &window_) WorkerForm = nullptr;
}

void WindowController::Start() {
  if (started_) return;
  started_ = true;
  auto worker = std::make_unique<Worker>(jobs_);
  WorkerForm = &window_;
  skin_.SetCaption(MainForm().caption);
  WorkingFolder = CurrentWorkingFolder();
  settingsFile_ = SettingsFileFor(WorkingFolder);
  CIni ini;
  ini.SetPath(settingsFile_.c_str());
  const int left = ini.ReadInteger(kSettingsSection, "Left", kDefaultWindowPosition, kRadix);
  const int top = ini.ReadInteger(kSettingsSection, "Top", kDefaultWindowPosition, kRadix);
  skin_.MoveTo({left, top});
  worker->SetPriorityNormal();
  worker->Resume();
  worker_ = std::move(worker);
  WorkerThread = worker_.get();
}

void WindowController::Press(const char* button) {
  const auto is = [button](const char* name) { return std::strcmp(button, name) == 0; };
  if (is("BitBtn1")) {
    PostJobIfIdle(cmdDetect);
  } else if (is("BitBtn2")) {
    skin_.RequestClose();
  } else if (is("BitBtn3")) {
    PostJobIfIdle(cmdUpdateDsp);
  } else if (is("BitBtn4")) {
    ChooseFile();
  } else if (is("BitBtn5")) {
    PostJobIfIdle(cmdUpdateUi);
  } else if (is("BitBtn6")) {
    AbortRequested = 1;
  }
}

void WindowController::PostJobIfIdle(std::uint8_t code) {
  // A job running, one posted and not yet taken, or the close-down's stop: the
  // press changes nothing and is not remembered. The request carries the file
  // the field shows now, so the worker never asks the window for it.
  if (PeekCommand() != cmdIdle) return;
  if (holdJobs_ && holdJobs_()) return;
  PostCommand(
      code,
      JobRequest{.fileName = skin_.ShownFile(), .policy = nullptr, .chosen = {}, .devicePath = {}});
}

void WindowController::ChooseFile() {
  // Once the window is closing, no new dialog opens over the ending job.
  if (closing_) return;
  window_.AppendLog(kLogSeparator);
  window_.AppendLog(kLogOpenFile);
  skin_.ShowFile({});
  if (const std::optional<std::string> file = skin_.AskForFile(WorkingFolder)) {
    skin_.ShowFile(*file);
    window_.AppendLog(kLogDone);
  } else {
    window_.AppendLog(kLogCancelled);
  }
}

void WindowController::LogChanged() {
  skin_.ScrollLogToEnd();
  ActiveClock().SleepMs(kLogPauseMs);
}

void WindowController::BeginClose() {
  if (closing_) return;
  closing_ = true;
  // A worker that has acknowledged one stop waits to be ended and reads no more.
  if (worker_) PostCommand(cmdStop);
}

bool WindowController::StopAcknowledged() const {
  // A worker that ended through an exception never acknowledges; its end counts.
  return !worker_ || PeekCommand() == cmdIdle || worker_->HasEnded();
}

void WindowController::FinishClose() {
  if (finished_) return;
  finished_ = true;
  if (!worker_) return;
  worker_->EndCooperatively();
  const WindowPlace place = skin_.Place();
  PrepareSettingsFolder(settingsFile_);
  CIni ini;
  ini.SetPath(settingsFile_.c_str());
  // Both in one go: a kill between two writes would pair the new Left with the old Top.
  ini.WriteIntegers(kSettingsSection, {{"Left", place.left}, {"Top", place.top}}, kRadix);
  WorkerThread = nullptr;
  worker_.reset();
  if (WorkerForm == &window_) WorkerForm = nullptr;
}
