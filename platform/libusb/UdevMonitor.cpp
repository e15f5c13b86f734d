/*
 * Watches for USB device events on a background thread and calls a callback for them.
 * WatchUsbDevices sets up the monitor and hands it to a UdevWatch, whose thread sleeps in poll on
 * two descriptors: the monitor's socket and a pipe that the destructor writes to when the thread
 * has to end.
 */
#include "platform/libusb/UdevMonitor.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <thread>
#include <utility>

#include "platform/libusb/UdevHandles.h"

namespace {

// A pipe both of whose ends are closed with it.
class StopPipe {
 public:
  StopPipe() {
    if (pipe2(fds_.data(), O_CLOEXEC) != 0) fds_ = {-1, -1};
  }
  ~StopPipe() {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  StopPipe(const StopPipe&) = delete;
  StopPipe& operator=(const StopPipe&) = delete;
  bool ok() const { return fds_[0] >= 0; }
  int reader() const { return fds_[0]; }
  void Signal() const {
    const char byte = 1;
    (void)!write(fds_[1], &byte, 1);
  }

 private:
  std::array<int, 2> fds_{-1, -1};
};

class UdevWatch final : public BusWatch {
 public:
  UdevWatch(UdevContext context, UdevMonitorHandle monitor, std::function<void()> changed)
      : context_(std::move(context)), monitor_(std::move(monitor)), changed_(std::move(changed)) {
    // The members, stop_ included, are initialised before this body runs, so Run() finds them
    // ready. The callback runs on this thread, not on the creator's.
    thread_ = std::thread([this] { Run(); });
  }
  // The join waits for a callback in progress, so changed() must not destroy its own watch or wait
  // for the thread that is doing so.
  ~UdevWatch() override {
    stop_.Signal();
    thread_.join();
  }
  UdevWatch(const UdevWatch&) = delete;
  UdevWatch& operator=(const UdevWatch&) = delete;

  bool Ready() const { return stop_.ok(); }

 private:
  void Run() {
    std::array<pollfd, 2> fds{};
    fds[0] = {udev_monitor_get_fd(monitor_.get()), POLLIN, 0};
    fds[1] = {stop_.reader(), POLLIN, 0};
    for (;;) {
      if (poll(fds.data(), fds.size(), -1) < 0) continue;  // EINTR
      // Stop is checked first: when both descriptors are ready, the waiting event is dropped
      // without a callback.
      if ((fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      UdevDevice device(udev_monitor_receive_device(monitor_.get()));
      if (device) changed_();
    }
  }

  UdevContext context_;
  UdevMonitorHandle monitor_;
  std::function<void()> changed_;
  StopPipe stop_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<BusWatch> WatchUsbDevices(std::function<void()> changed) {
  UdevContext context(udev_new());
  if (!context) return nullptr;
  UdevMonitorHandle monitor(udev_monitor_new_from_netlink(context.get(), "udev"));
  if (!monitor) return nullptr;
  // The filter goes in before receiving starts, so events of other subsystems and of single USB
  // interfaces do not wake the thread.
  if (udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), "usb", "usb_device") < 0 ||
      udev_monitor_enable_receiving(monitor.get()) < 0) {
    return nullptr;
  }
  auto watch =
      std::make_unique<UdevWatch>(std::move(context), std::move(monitor), std::move(changed));
  if (!watch->Ready()) return nullptr;
  return watch;
}
