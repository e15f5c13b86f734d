/*
 * Runs calls from other threads on the queue's own thread while each caller blocks until its call
 * ends. The mutex guards the list, the closed flag and the done marks.
 */
#include "app/qt/UiCallQueue.h"

#include <QMetaObject>
#include <QThread>

UiCallQueue::~UiCallQueue() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  // Callers still queued are released without their calls being run.
  for (Pending* p : pending_) p->done = true;
  pending_.clear();
  finished_.notify_all();
}

void UiCallQueue::Call(const std::function<void()>& call) {
  if (QThread::currentThread() == thread()) {
    call();
    return;
  }
  // Lives on the caller's stack, so Call may not return before done is set.
  Pending pending{&call};
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    pending_.push_back(&pending);
  }
  QMetaObject::invokeMethod(this, "ServePending", Qt::QueuedConnection);
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&pending] { return pending.done; });
}

void UiCallQueue::Finish(Pending& pending) {
  std::lock_guard lock(mutex_);
  pending.done = true;
  finished_.notify_all();
}

void UiCallQueue::ServePending() {
  for (;;) {
    Pending* next = nullptr;
    {
      std::lock_guard lock(mutex_);
      // An earlier round may have drained the list already.
      if (pending_.empty()) return;
      next = pending_.front();
      pending_.pop_front();
    }
    // The caller waits for this call; release it however the call ends.
    struct Release {
      UiCallQueue* queue;
      Pending* pending;
      ~Release() { queue->Finish(*pending); }
    } release{this, next};
    (*next->call)();
  }
}
