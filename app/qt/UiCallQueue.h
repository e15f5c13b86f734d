#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include <QObject>

// Carries calls from other threads onto the thread that owns this object (the UI
// thread), in the order they were made, and lets each caller wait until its call
// has run. A call made on the owning thread runs at once: a blocking hand-over to
// the own thread would wait for itself.
//
// The calls travel through our own locked queue and only a bare wake-up goes
// through the toolkit's event queue, so the hand-over is plain std::mutex
// synchronisation that thread checkers can follow. Calls are served whenever the
// owning thread handles events, also inside a modal dialog's loop.
class UiCallQueue : public QObject {
  Q_OBJECT

 public:
  UiCallQueue() = default;
  // Releases callers still waiting; their calls are dropped.
  ~UiCallQueue() override;
  UiCallQueue(const UiCallQueue&) = delete;
  UiCallQueue& operator=(const UiCallQueue&) = delete;

  // Runs call on the owning thread and returns when it has run (or was dropped).
  void Call(const std::function<void()>& call);

  // Runs, on the owning thread, the calls waiting now: for a thread that serves
  // them without the event loop.
  void ServeWaiting() { ServePending(); }

 private slots:
  void ServePending();

 private:
  struct Pending {
    const std::function<void()>* call;
    bool done = false;
  };
  void Finish(Pending& pending);

  std::mutex mutex_;
  std::condition_variable finished_;
  std::deque<Pending*> pending_;  // guarded by mutex_
  bool closed_ = false;           // guarded by mutex_
};
