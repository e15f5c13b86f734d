#include "app/common/WindowController.h"

#include <string_view>
#include <utility>

#include "app/common/FormTable.h"
#include "app/common/SettingsLocation.h"
#include "app/common/WindowTexts.h"
#include "app/common/WorkingFolder.h"
#include "jobs/CommandMailbox.h"
#include "jobs/JobTable.h"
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
  // A job's button posts its row's code (jobs/JobTable.h); the others are the
  // window's own.
  if (const JobEntry* job = JobOfButton(button)) {
    PostJobIfIdle(job->code);
    return;
  }
  const std::string_view name(button);
  if (name == "BitBtn2") {
    skin_.RequestClose();
  } else if (name == "BitBtn4") {
    ChooseFile();
  } else if (name == "BitBtn6") {
    AbortRequested = 1;
  }
}

void WindowController::PostJobIfIdle(std::uint8_t code) {
  // A job running, one posted and not yet taken, or the close-down's stop: the
  // press changes nothing and is not remembered. The request carries the file
  // the field shows now, so the worker never asks the window for it.
  if (PeekCommand() != cmdIdle) return;
  if (holdJobs_ && holdJobs_()) return;
  JobRequest request;
  request.fileName = skin_.ShownFile();
  request.policy = jobs_.policy;
  PostCommand(code, std::move(request));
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
  if (ini.WriteIntegers(kSettingsSection, {{"Left", place.left}, {"Top", place.top}}, kRadix) ==
      0) {
    placeProblem_ = "the window position could not be saved in '" + settingsFile_ + "'";
  }
  WorkerThread = nullptr;
  worker_.reset();
  if (WorkerForm == &window_) WorkerForm = nullptr;
}
