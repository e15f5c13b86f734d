/*
 * Turns SIGTERM, SIGHUP and SIGINT into a Received signal emitted from the event loop. The handler
 * writes one byte into a socket pair; a notifier on the other end wakes the loop, which drains the
 * socket and emits there, where ordinary code may run. Handler and object share only the global
 * descriptor.
 */
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <QSocketNotifier>

#include "app/qt/CloseSignals.h"

namespace {

constexpr int kClosingSignals[] = {SIGTERM, SIGHUP, SIGINT};

// The socket end the handler writes to; -1 while no CloseSignals exists.
volatile sig_atomic_t g_writeEnd = -1;

extern "C" void OnClosingSignal(int signal) {
  // write can change errno, and the interrupted code may be about to read its own value.
  const int savedErrno = errno;
  const int fd = g_writeEnd;
  if (fd >= 0) {
    const char byte = static_cast<char>(signal);
    // Non-blocking: when the socket is full, wake-ups are already waiting.
    [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
  }
  errno = savedErrno;
}

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int Fd() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace

struct CloseSignals::Watch {
  Socket readEnd;
  Socket writeEnd;
  // Declared last, so it is destroyed first, before the socket it watches closes.
  std::unique_ptr<QSocketNotifier> notifier;
};

CloseSignals::CloseSignals() : watch_(std::make_unique<Watch>()) {
  // A closed log reader must not end the program in the middle of an update.
  signal(SIGPIPE, SIG_IGN);
  int ends[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) return;
  watch_->readEnd.Reset(ends[0]);
  watch_->writeEnd.Reset(ends[1]);
  watch_->notifier = std::make_unique<QSocketNotifier>(ends[0], QSocketNotifier::Read);
  connect(watch_->notifier.get(), &QSocketNotifier::activated, this, [this] {
    char bytes[64];
    bool any = false;
    while (read(watch_->readEnd.Fd(), bytes, sizeof bytes) > 0) any = true;
    // Several signals read in one go give a single Received.
    if (any) emit Received();
  });
  // Set before the handlers are installed, so the first signal already finds the socket.
  g_writeEnd = ends[1];
  struct sigaction action = {};
  action.sa_handler = OnClosingSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int sig : kClosingSignals) sigaction(sig, &action, nullptr);
}

CloseSignals::~CloseSignals() {
  for (const int sig : kClosingSignals) signal(sig, SIG_DFL);
  g_writeEnd = -1;
}
