// A logind inhibitor lock: org.freedesktop.login1.Manager.Inhibit hands back a
// file descriptor, and the lock holds until the last copy of it is closed.

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>

#include "platform/SleepInhibitor.h"

namespace {

// A logind that does not answer must not hold up the update.
constexpr std::uint64_t kCallTimeoutUs = 2'000'000;

class LogindInhibition final : public SleepInhibition {
 public:
  explicit LogindInhibition(int fd) : fd_(fd) {}
  ~LogindInhibition() override { ::close(fd_); }
  LogindInhibition(const LogindInhibition&) = delete;
  LogindInhibition& operator=(const LogindInhibition&) = delete;

 private:
  int fd_;
};

struct BusRelease {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageRelease {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

class ScopedBusError {
 public:
  ScopedBusError() = default;
  ~ScopedBusError() { sd_bus_error_free(&error_); }
  ScopedBusError(const ScopedBusError&) = delete;
  ScopedBusError& operator=(const ScopedBusError&) = delete;
  sd_bus_error* get() { return &error_; }

 private:
  sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

// The lock's descriptor, owned by the caller; -1 where there is no system bus or
// no logind on it, or logind refused.
int TakeLock() {
  sd_bus* rawBus = nullptr;
  if (sd_bus_open_system(&rawBus) < 0) return -1;
  const std::unique_ptr<sd_bus, BusRelease> bus(rawBus);
  sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUs);

  ScopedBusError error;
  sd_bus_message* rawReply = nullptr;
  if (sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", "Inhibit", error.get(), &rawReply,
                         "ssss", "sleep", "Vela Manager", "Firmware update in progress",
                         "block") < 0) {
    return -1;
  }
  const std::unique_ptr<sd_bus_message, MessageRelease> reply(rawReply);
  int fd = -1;
  if (sd_bus_message_read(reply.get(), "h", &fd) < 0 || fd < 0) return -1;
  // The reply owns its descriptor and closes it with the reply.
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

class LogindSleepInhibitor final : public SleepInhibitor {
 public:
  std::unique_ptr<SleepInhibition> Acquire() override {
    const int fd = TakeLock();
    if (fd < 0) return std::make_unique<SleepInhibition>();
    return std::make_unique<LogindInhibition>(fd);
  }
};

}  // namespace

SleepInhibitor& SystemSleepInhibitor() {
  static LogindSleepInhibitor inhibitor;
  return inhibitor;
}
