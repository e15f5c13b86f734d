#include "jobs/CommandMailbox.h"

void SafeQueueHandler::Clear() {
  MutexLock lock(*this);
  command_ = cmdIdle;
  request_ = {};
}

std::uint8_t SafeQueueHandler::Read() {
  MutexLock lock(*this);
  return command_;
}

void SafeQueueHandler::Write(std::uint8_t code, JobRequest request) {
  MutexLock lock(*this);
  command_ = code;
  request_ = std::move(request);
}

JobRequest SafeQueueHandler::Request() {
  MutexLock lock(*this);
  return request_;
}

// Constant-initialised (std::mutex has a constexpr constructor), so the mailbox is
// usable before any other static object and outlives the window's shutdown work.
SafeQueueHandler CommandMailbox;

void PostCommand(std::uint8_t code, JobRequest request) {
  CommandMailbox.Write(code, std::move(request));
}

std::uint8_t PeekCommand() {
  return CommandMailbox.Read();
}

std::atomic<std::uint8_t> AbortRequested{0};
