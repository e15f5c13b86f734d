#include "platform/libusb/UdevMonitor.h"

// Hosts without libudev: the station lists the bus again on its own.
std::unique_ptr<BusWatch> WatchUsbDevices(std::function<void()>) {
  return nullptr;
}
