// The logind suspend inhibitor: the Inhibit call it makes, that the lock lasts
// exactly as long as the inhibition object, and that it stays quiet and quick
// where there is no system bus or no logind on it. A private dbus-daemon stands
// in for the system bus, and a small sd-bus service for logind.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/SleepInhibitor.h"
#include "tests/support/ChildProcess.h"

namespace {

using namespace std::chrono_literals;

constexpr char kDaemon[] = "/usr/bin/dbus-daemon";

// Points the system bus at address for the test's length.
class SystemBusAddress {
 public:
  explicit SystemBusAddress(const std::string& address) {
    if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) old_ = old;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  }
  ~SystemBusAddress() {
    if (old_.empty()) {
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    } else {
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", old_.c_str(), 1);
    }
  }
  SystemBusAddress(const SystemBusAddress&) = delete;
  SystemBusAddress& operator=(const SystemBusAddress&) = delete;

 private:
  std::string old_;
};

// A dbus-daemon of its own, listening on a socket in a fresh folder.
class PrivateBus {
 public:
  PrivateBus() {
    folder_ = std::filesystem::temp_directory_path() /
              ("vela-bus-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(folder_);
    address_ = "unix:path=" + (folder_ / "bus").string();
    runner_ = std::thread([this] {
      ChildOptions options;
      options.onOutput = [this](const std::string& out, pid_t pid) {
        std::lock_guard lock(mutex_);
        pid_ = pid;
        ready_ = out.find('\n') != std::string::npos;
        wake_.notify_all();
      };
      // RunChild puts the program's name first itself.
      RunChild(kDaemon, {"--session", "--nofork", "--print-address", "--address=" + address_},
               options);
      std::lock_guard lock(mutex_);
      ended_ = true;
      wake_.notify_all();
    });
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, 10s, [this] { return ready_ || ended_; });
  }
  ~PrivateBus() {
    {
      std::lock_guard lock(mutex_);
      if (pid_ > 0 && !ended_) ::kill(pid_, SIGTERM);
    }
    runner_.join();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool Ready() {
    std::lock_guard lock(mutex_);
    return ready_ && !ended_;
  }
  const std::string& Address() const { return address_; }

 private:
  static inline std::atomic<int> counter_{0};
  std::filesystem::path folder_;
  std::string address_;
  std::thread runner_;
  std::mutex mutex_;
  std::condition_variable wake_;
  pid_t pid_ = -1;
  bool ready_ = false;
  bool ended_ = false;
};

// Takes the name org.freedesktop.login1 on the bus and answers Inhibit with the
// write end of a pipe, keeping the read end: the read end sees its end of file
// once every copy of the write end, the lock holder's included, is closed.
class FakeLogind {
 public:
  explicit FakeLogind(const std::string& address) {
    if (::pipe(pipe_) != 0) return;
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return;
    bus_ = bus;
    if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_negotiate_fds(bus_, 1) < 0 || sd_bus_start(bus_) < 0 ||
        sd_bus_add_object_vtable(bus_, &slot_, "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", kVtable, this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0) {
      return;
    }
    serving_ = true;
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) break;
        if (r == 0) sd_bus_wait(bus_, 20'000);
      }
    });
  }
  ~FakeLogind() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    sd_bus_slot_unref(slot_);
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
    if (pipe_[0] >= 0) ::close(pipe_[0]);
    if (pipe_[1] >= 0) ::close(pipe_[1]);
  }
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  bool Serving() const { return serving_; }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // True when the lock's pipe reads end of file within the time given.
  bool LockReleased(std::chrono::milliseconds within) {
    pollfd p{pipe_[0], POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return false;
    char byte = 0;
    return ::read(pipe_[0], &byte, 1) == 0;
  }

 private:
  static int Inhibit(sd_bus_message* m, void* userdata, sd_bus_error* /*error*/) {
    auto* self = static_cast<FakeLogind*>(userdata);
    const char* what = nullptr;
    const char* who = nullptr;
    const char* why = nullptr;
    const char* mode = nullptr;
    const int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
    if (r < 0) return r;
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(std::string(what) + "|" + who + "|" + why + "|" + mode);
    }
    const int replied = sd_bus_reply_method_return(m, "h", self->pipe_[1]);
    // The reply carries its own copy; from now on only the lock holder keeps it open.
    ::close(self->pipe_[1]);
    self->pipe_[1] = -1;
    return replied;
  }

  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  int pipe_[2] = {-1, -1};
  bool serving_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

TEST(LogindSleepInhibitor, TakesASleepBlockLockAndReleasesItWithTheObject) {
  if (::access(kDaemon, X_OK) != 0) GTEST_SKIP() << "no " << kDaemon;
  PrivateBus bus;
  ASSERT_TRUE(bus.Ready());
  SystemBusAddress useIt(bus.Address());
  FakeLogind logind(bus.Address());
  ASSERT_TRUE(logind.Serving());

  std::unique_ptr<SleepInhibition> held = SystemSleepInhibitor().Acquire();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(logind.Calls(),
            std::vector<std::string>{"sleep|Vela Manager|Firmware update in progress|block"});
  EXPECT_FALSE(logind.LockReleased(50ms)) << "the lock ended while the update runs";
  held.reset();
  EXPECT_TRUE(logind.LockReleased(5000ms)) << "the lock outlived the update";
}

TEST(LogindSleepInhibitor, NoSystemBusIsSkippedQuietly) {
  SystemBusAddress nowhere("unix:path=/nonexistent/vela/bus");
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  const std::unique_ptr<SleepInhibition> held = SystemSleepInhibitor().Acquire();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(held, nullptr);
  EXPECT_LT(took, 1s);
}

TEST(LogindSleepInhibitor, BusWithoutLogindIsSkippedQuietly) {
  if (::access(kDaemon, X_OK) != 0) GTEST_SKIP() << "no " << kDaemon;
  PrivateBus bus;
  ASSERT_TRUE(bus.Ready());
  SystemBusAddress useIt(bus.Address());
  testing::internal::CaptureStderr();
  const std::unique_ptr<SleepInhibition> held = SystemSleepInhibitor().Acquire();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(held, nullptr);
}

}  // namespace
