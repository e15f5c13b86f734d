#include "tests/platform/win32/PipeFixture.h"

#include <atomic>
#include <cstdint>

namespace {
std::atomic<int> g_pipeNumber{0};
}  // namespace

OverlappedPipe::OverlappedPipe()
    : name_("\\\\.\\pipe\\vela-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(g_pipeNumber++)) {
  server_ = CreateNamedPipeA(name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                             PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
}

OverlappedPipe::~OverlappedPipe() {
  if (client_ != INVALID_HANDLE_VALUE) CloseHandle(client_);
  if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
}

bool OverlappedPipe::ConnectClient() {
  client_ = CreateFileA(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                        nullptr);
  return client_ != INVALID_HANDLE_VALUE;
}

bool OverlappedPipe::WriteFromClient(const std::string& bytes) {
  DWORD written = 0;
  return client_ != INVALID_HANDLE_VALUE &&
         WriteFile(client_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

DWORD ProcessHandleCount() {
  // GetProcessHandleCount reports 0 under Wine; asking each small handle value
  // for its flags works on both. Kernel handles are multiples of 4, low ones
  // first, and a test process holds far fewer than 4096.
  DWORD count = 0;
  for (std::uintptr_t value = 4; value < 4 * 4096; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
}
