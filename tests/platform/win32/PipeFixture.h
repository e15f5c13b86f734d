#pragma once

#include <windows.h>
// windows.h first: winioctl.h builds on its types.
#include <winioctl.h>

#include <string>

#include "platform/DevicePlatform.h"

// Listening on an overlapped named pipe is a request that Wine and Windows
// keep pending until a client connects, and that CancelIo ends: it stands in
// for a driver request whose completion the test controls.
inline constexpr DWORD kPipeListen =
    CTL_CODE(FILE_DEVICE_NAMED_PIPE, 2, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Peeking a pipe completes within the submission and reports bytes moved.
inline constexpr DWORD kPipePeek =
    CTL_CODE(FILE_DEVICE_NAMED_PIPE, 3, METHOD_BUFFERED, FILE_READ_DATA);

class OverlappedPipe {
 public:
  OverlappedPipe();
  ~OverlappedPipe();
  OverlappedPipe(const OverlappedPipe&) = delete;
  OverlappedPipe& operator=(const OverlappedPipe&) = delete;

  bool Valid() const { return server_ != INVALID_HANDLE_VALUE; }
  DeviceHandle Server() const { return reinterpret_cast<DeviceHandle>(server_); }
  const std::string& Name() const { return name_; }

  // Opens the client end (completes a pending listen). False when it fails.
  bool ConnectClient();
  // Writes bytes from the client end (they become peekable on the server end).
  bool WriteFromClient(const std::string& bytes);

 private:
  std::string name_;
  HANDLE server_ = INVALID_HANDLE_VALUE;
  HANDLE client_ = INVALID_HANDLE_VALUE;
};

// Open kernel handles of this process, for leak checks.
DWORD ProcessHandleCount();
