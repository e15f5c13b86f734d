#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "jobs/JobRequest.h"
#include "jobs/Mutex.h"

// Command codes, one unsigned byte each.
inline constexpr std::uint8_t cmdIdle = 0;
inline constexpr std::uint8_t cmdStop = 1;
inline constexpr std::uint8_t cmdDetect = 2;
inline constexpr std::uint8_t cmdUpdateDsp = 3;
inline constexpr std::uint8_t cmdUpdateUi = 4;

// The one-slot mailbox: each operation takes the lock, touches the slot once and
// releases the lock. Beside the code the slot holds the job's request (the file
// chosen when the button was pressed), written with the code in one go, so the
// worker never asks the window for it.
class SafeQueueHandler : public Mutex {
 public:
  void Clear();
  std::uint8_t Read();
  void Write(std::uint8_t code, JobRequest request = {});
  // The request written with the code the slot holds.
  JobRequest Request();

 private:
  std::uint8_t command_ = cmdIdle;
  JobRequest request_;
};

extern SafeQueueHandler CommandMailbox;

void PostCommand(std::uint8_t code, JobRequest request = {});
std::uint8_t PeekCommand();

// Set to 1 by "Abort", cleared by every job at its start, polled by the updates.
extern std::atomic<std::uint8_t> AbortRequested;
