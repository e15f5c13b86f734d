/*
 * Runs a worker thread that sleeps until a record is announced, then sends the journal's unsent
 * records through SendOnce. The flags under mutex_ carry the requests; the database connection and
 * down_ have no lock and rely on one thread using them at a time.
 */
#include "records/RecordSender.h"

#include <utility>

RecordSender::RecordSender(std::string journal, std::string connection, std::string label,
                           std::function<void(const std::string&)> say)
    : journal_(std::move(journal)),
      connection_(std::move(connection)),
      label_(std::move(label)),
      say_(std::move(say)) {
  thread_ = std::thread([this] { Run(); });
}

RecordSender::~RecordSender() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RecordSender::Notify() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  wake_.notify_all();
}

OutboxResult RecordSender::Finish() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // The join must come before SendOnce, which then has database_ and down_ to itself.
  if (thread_.joinable()) thread_.join();
  return SendOnce();
}

void RecordSender::Run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return pending_ || stopping_; });
      // Stopping wins over a pending record, which Finish then sends.
      if (stopping_) return;
      // Cleared before sending, so a Notify during the send causes another pass.
      pending_ = false;
    }
    SendOnce();
  }
}

OutboxResult RecordSender::SendOnce() {
  OutboxResult result;
  if (!database_) database_ = LineDatabase::Open(connection_, result.sql);
  if (database_) {
    result = SendJournal(journal_, *database_);
    // A connection that broke is made anew at the next record.
    if (!result.sql.ok()) database_.reset();
  } else {
    result.waiting = WaitingRecords(journal_);
  }
  // Only a change of state is said, once per outage.
  if (!result.sql.ok() && !down_) {
    down_ = true;
    if (say_) {
      say_(label_ + result.sql.message + "; the records wait in the journal");
    }
  } else if (result.sql.ok() && down_) {
    down_ = false;
    if (say_) say_(label_ + "back; the records that waited are sent");
  }
  return result;
}
