#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/Clock.h"

#include <QString>
#include <QTemporaryDir>

class TForm1;

// A virtual clock that keeps the UI thread's sleeps (the log pauses) apart from the
// other threads' (the worker's polls, which get a small real pause so they don't
// spin). Create it on the UI thread.
class UiPauseClock final : public Clock {
 public:
  void SleepMs(std::uint32_t ms) override;
  std::uint64_t NowMs() override { return now_.load(); }
  std::int64_t CalendarSeconds() override { return 1'800'000'000; }
  std::uint64_t UiSleptMs() const { return uiSlept_.load(); }

 private:
  const std::thread::id ui_ = std::this_thread::get_id();
  std::atomic<std::uint64_t> now_{0};
  std::atomic<std::uint64_t> uiSlept_{0};
};

// Makes a fresh temporary folder the current folder for a scope, so that the
// settings file a form writes lands there; the previous folder comes back after.
class ScopedCurrentFolder {
 public:
  ScopedCurrentFolder();
  ~ScopedCurrentFolder();
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

  bool IsValid() const { return folder_.isValid(); }
  QString Path() const { return folder_.path(); }
  QString FilePath(const QString& name) const { return folder_.filePath(name); }
  // Changes into a sub folder (created) of the temporary folder.
  bool Enter(const QString& relative);

 private:
  QString previous_;
  QTemporaryDir folder_;
};

// Shows the form and waits until it is the active window (its first activation).
bool ShowAndActivate(TForm1& form);

// Reads a "StartUp" key of the settings file in folder; def when it is missing.
int ReadStartUp(const QString& folder, const char* key, int def);
// Writes both "StartUp" keys of the settings file in folder.
void WriteStartUp(const QString& folder, int left, int top);
