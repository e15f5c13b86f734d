#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "jobs/JobWindow.h"
#include "jobs/Worker.h"

// A window's corner in screen pixels, as the settings file keeps it.
struct WindowPlace {
  int left = 0;
  int top = 0;
};

// What the controller asks of a window's toolkit; each window realises it with
// its own controls. All of it runs on the UI thread.
class WindowSkin {
 public:
  virtual ~WindowSkin() = default;
  virtual void SetCaption(const char* caption) = 0;
  virtual void MoveTo(const WindowPlace& place) = 0;
  // The place to keep: the outer corner; for a minimised window, where it comes back to.
  virtual WindowPlace Place() const = 0;
  // The file the file field shows; what an update's button posts.
  virtual std::string ShownFile() const = 0;
  virtual void ShowFile(const std::string& path) = 0;
  // Runs the file dialog, opened in folder; the chosen file's full path, or
  // nullopt when the user cancelled.
  virtual std::optional<std::string> AskForFile(const std::string& folder) = 0;
  // The close request of the window ("Close", as the close box).
  virtual void RequestClose() = 0;
  // Brings the end of the log into view.
  virtual void ScrollLogToEnd() = 0;
};

// Everything a window does that no toolkit decides: the start-up at its first
// activation (settings read, position, the worker started), each button's rule
// (what it posts, what is ignored while a job runs or the window closes), the
// close-down (stop, wait, save) and the log's pause. The skin carries it out
// with its controls and serves the worker's window operations meanwhile.
class WindowController {
 public:
  // window: what the worker reports to (the skin's own window operations).
  WindowController(WindowSkin& skin, JobWindow& window, WorkerJobs jobs);
  // A worker still running is ended (after its stop was acknowledged).
  ~WindowController();
  WindowController(const WindowController&) = delete;
  WindowController& operator=(const WindowController&) = delete;

  // The first activation: later calls do nothing.
  void Start();
  bool Started() const { return started_; }

  // The buttons, by the component's name ("BitBtn1" ... "BitBtn6"); any other
  // name does nothing.
  void Press(const char* button);

  // While held() says so, the job buttons post nothing (another page runs
  // its own jobs on the bus).
  void HoldJobsWhile(std::function<bool()> held) { holdJobs_ = std::move(held); }

  // The log changed: brings its end into view and pauses, on the UI thread.
  void LogChanged();

  // The close-down. BeginClose posts the stop once (a window that started no
  // worker has nothing to stop); StopAcknowledged tells when the worker has
  // taken it or has ended; FinishClose ends the worker and saves the place,
  // once.
  void BeginClose();
  bool Closing() const { return closing_; }
  bool StopAcknowledged() const;
  void FinishClose();
  bool Finished() const { return finished_; }
  // Empty, or why the close-down could not save the place (a full disk, a
  // file that cannot be replaced): for standard error and the exit status.
  const std::string& PlaceProblem() const { return placeProblem_; }
  bool HasWorker() const { return worker_ != nullptr; }

 private:
  void PostJobIfIdle(std::uint8_t code);
  void ChooseFile();

  WindowSkin& skin_;
  JobWindow& window_;
  WorkerJobs jobs_;
  std::unique_ptr<Worker> worker_;
  std::function<bool()> holdJobs_;
  bool started_ = false;
  bool closing_ = false;
  bool finished_ = false;
  // The settings file chosen at start-up (SettingsLocation.h); the close-down
  // writes the same one, whatever the current folder is by then.
  std::string settingsFile_;
  std::string placeProblem_;
};

// The working folder found at start-up, separator included; empty until then.
extern std::string WorkingFolder;
// The one worker, from the first activation to the shutdown.
extern Worker* WorkerThread;
