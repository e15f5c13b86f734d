#pragma once

#include <atomic>
#include <cstdint>

#include "jobs/Mutex.h"

// Command codes, one unsigned byte each.
inline constexpr std::uint8_t cmdIdle = 0;
inline constexpr std::uint8_t cmdStop = 1;
inline constexpr std::uint8_t cmdDetect = 2;
inline constexpr std::uint8_t cmdUpdateDsp = 3;
inline constexpr std::uint8_t cmdUpdateUi = 4;

// The one-slot mailbox: each operation takes the lock, touches the byte once and
// releases the lock.
class SafeQueueHandler : public Mutex {
 public:
  void Clear();
  std::uint8_t Read();
  void Write(std::uint8_t code);

 private:
  std::uint8_t command_ = cmdIdle;
};

extern SafeQueueHandler CommandMailbox;

void PostCommand(std::uint8_t code);
std::uint8_t PeekCommand();

// Set to 1 by "Abort", cleared by every job at its start, polled by the updates.
extern std::atomic<std::uint8_t> AbortRequested;
