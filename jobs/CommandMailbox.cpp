#include "jobs/CommandMailbox.h"

void SafeQueueHandler::Clear() {
  MutexLock lock(*this);
  command_ = cmdIdle;
}

std::uint8_t SafeQueueHandler::Read() {
  MutexLock lock(*this);
  return command_;
}

void SafeQueueHandler::Write(std::uint8_t code) {
  MutexLock lock(*this);
  command_ = code;
}

// Constant-initialised (std::mutex has a constexpr constructor), so the mailbox is
// usable before any other static object and outlives the window's shutdown work.
SafeQueueHandler CommandMailbox;

void PostCommand(std::uint8_t code) {
  CommandMailbox.Write(code);
}

std::uint8_t PeekCommand() {
  return CommandMailbox.Read();
}

std::atomic<std::uint8_t> AbortRequested{0};
