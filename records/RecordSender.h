#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "records/LineDatabase.h"
#include "records/Outbox.h"

// Sends a station's journal to the line's database on a thread of its own, so
// that a database that is down or slow never holds up a unit: each new record
// wakes it (Notify), and it sends what waits, in order, reconnecting when the
// connection was lost. What it has to say (the database gone, back again)
// goes to say, one line at a time led by label, from its thread.
class RecordSender {
 public:
  RecordSender(std::string journal, std::string connection, std::string label,
               std::function<void(const std::string&)> say);
  ~RecordSender();
  RecordSender(const RecordSender&) = delete;
  RecordSender& operator=(const RecordSender&) = delete;

  // A record was appended to the journal. Any thread; returns at once.
  void Notify();
  // Sends once more what waits, then ends the thread; the last outcome.
  OutboxResult Finish();

 private:
  void Run();
  OutboxResult SendOnce();

  std::string journal_;
  std::string connection_;
  std::string label_;
  std::function<void(const std::string&)> say_;
  std::unique_ptr<LineDatabase> database_;  // the sender's thread only
  bool down_ = false;                       // the sender's thread only: said so already
  std::mutex mutex_;
  std::condition_variable wake_;
  bool pending_ = false;   // guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};
