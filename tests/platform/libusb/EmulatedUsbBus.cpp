/*
 * Plays a usbfs device node to libusb. Each ioctl arrives in Handle, which takes mutex_ and either
 * answers directly or passes on to SubmitUrb, ReapUrb or DiscardUrb. A submitted URB sits in
 * pending_ (held), delayed_ (answered but not yet due) or done_ (reapable) until it is reaped or
 * the device is destroyed. Whoever changes done_ must then call UpdateReadinessLocked, because the
 * node is a FIFO whose fill level tells poll() whether there is anything to reap. The bus half
 * builds the sysfs tree, parents before children, and owns the devices, which must be destroyed
 * before the testbed.
 */
#include "tests/platform/libusb/EmulatedUsbBus.h"

// clang-format off
#include <sys/ioctl.h>  // before linux/usbdevice_fs.h, which uses its _IO macros
#include <linux/usbdevice_fs.h>
// clang-format on
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <stdexcept>

namespace {

constexpr std::uint8_t kGetStatus = 0x00;
constexpr std::uint8_t kGetDescriptor = 0x06;
constexpr std::uint8_t kGetConfiguration = 0x08;
constexpr std::uint8_t kSetConfiguration = 0x09;
// The request type is bits 5 and 6 of bmRequestType; bit 7 is the direction. So 0x40 and 0xC0 both
// mask to 0x40 (vendor, OUT and IN), while 0x80 masks to 0 (standard, IN).
constexpr std::uint8_t kTypeMask = 0x60;
constexpr std::uint8_t kTypeStandard = 0x00;
constexpr std::uint8_t kTypeVendor = 0x40;
constexpr std::size_t kSetupSize = 8;

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 0x0F];
  }
  return text;
}

// Builds the kernel's name for a port path: the first port follows a dash, later ones a dot, so
// {1, 4} gives "1-1.4". The empty path is the root hub.
std::string SysNameOf(const std::vector<std::uint8_t>& ports) {
  if (ports.empty()) return "usb1";
  std::string name = "1";
  for (std::size_t i = 0; i < ports.size(); ++i) {
    name += (i == 0 ? '-' : '.');
    name += std::to_string(ports[i]);
  }
  return name;
}

// Nests one directory per hub level by naming every prefix of the path: {1, 4} gives
// /sys/devices/usb1/1-1/1-1.4. The parent of a device is therefore the path of its hub, which
// AddHub relies on.
std::string SysfsPathOf(const std::vector<std::uint8_t>& ports) {
  std::string path = "/sys/devices/usb1";
  for (std::size_t depth = 1; depth <= ports.size(); ++depth) {
    // Two appends, not "/" + name: GCC 12 at -O3 flags the temporary's insert with a
    // false -Wrestrict.
    path += '/';
    // The end iterator is exclusive, so depth 1 takes just the first port and the last round takes
    // the whole path.
    path += SysNameOf({ports.begin(), ports.begin() + static_cast<std::ptrdiff_t>(depth)});
  }
  return path;
}

std::string DevNode(std::uint8_t devnum) {
  char text[32];
  std::snprintf(text, sizeof text, "/dev/bus/usb/001/%03u", devnum);
  return text;
}

// Composes a device record in umockdev's text format: P is the sysfs path without "/sys", N the
// node without "/dev/", E a udev property, A a text attribute and H a binary attribute in hex. The
// number in DEVNUM and devnum must agree with the node name, since all of them identify the same
// device.
std::string Record(const std::vector<std::uint8_t>& ports, std::uint8_t devnum,
                   const std::vector<std::uint8_t>& descriptors) {
  char numbers[96];
  std::snprintf(numbers, sizeof numbers,
                "E: BUSNUM=001\nE: DEVNUM=%03u\nA: busnum=1\nA: devnum=%u\n", devnum, devnum);
  const std::string node = DevNode(devnum);
  return "P: " + SysfsPathOf(ports).substr(std::strlen("/sys")) + "\n" + "N: " + node.substr(5) +
         "\n" + "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DEVNAME=" + node + "\n" + numbers +
         "A: speed=480\nA: bConfigurationValue=1\nA: bNumInterfaces= 1\n"
         "H: descriptors=" +
         Hex(descriptors) + "\n";
}

// A high-speed hub: device descriptor, then one configuration with one hub
// interface and its interrupt IN endpoint.
std::vector<std::uint8_t> HubDescriptors() {
  return {0x12, 0x01, 0x00, 0x02, 0x09, 0x00, 0x01, 0x40, 0x6b, 0x1d, 0x02, 0x00, 0x00, 0x01, 0x00,
          0x00, 0x00, 0x01, 0x09, 0x02, 0x19, 0x00, 0x01, 0x01, 0x00, 0xe0, 0x00, 0x09, 0x04, 0x00,
          0x00, 0x01, 0x09, 0x00, 0x00, 0x00, 0x07, 0x05, 0x81, 0x03, 0x04, 0x00, 0x0c};
}

// Encodes text as a USB string descriptor: length, type 3, then two little-endian bytes per
// character. "Hi" becomes 6, 3, 'H', 0, 'i', 0. Each char is widened on its own, so multi-byte
// UTF-8 is not converted.
std::vector<std::uint8_t> StringDescriptor(const std::string& text) {
  std::vector<std::uint8_t> d{0, 3};
  for (char ch : text) {
    d.push_back(static_cast<std::uint8_t>(ch));
    d.push_back(0);
  }
  // The length field is one byte. Capping at 254 rather than 255 keeps it even, so a long text is
  // cut after 126 whole characters and never in the middle of one.
  d[0] = static_cast<std::uint8_t>(std::min<std::size_t>(d.size(), 254));
  d.resize(d[0]);
  return d;
}

// Views the local copy of the caller's URB. The pointer is good only while a reference to the data
// is held.
usbdevfs_urb* Urb(UMockdevIoctlData* data) {
  return reinterpret_cast<usbdevfs_urb*>(data->data);
}

}  // namespace

// --- The device -------------------------------------------------------------------

EmulatedUsbDevice::EmulatedUsbDevice(UMockdevTestbed* testbed, std::vector<std::uint8_t> ports,
                                     std::uint8_t devnum,
                                     std::shared_ptr<BootloaderFirmware> firmware)
    : testbed_(testbed),
      firmware_(std::move(firmware)),
      name_(SysNameOf(ports)),
      sysPath_(SysfsPathOf(ports)),
      devNode_(DevNode(devnum)) {
  handler_ = umockdev_ioctl_base_new();
  // Both signals carry a plain pointer to this object, which does not keep it alive; the
  // destructor has to disconnect them.
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(OnIoctl), this);
  g_signal_connect(handler_, "client-connected", G_CALLBACK(OnConnected), this);
  GError* error = nullptr;
  std::vector<std::uint8_t> descriptors = firmware_->DeviceDescriptor();
  const std::vector<std::uint8_t> config = firmware_->ConfigurationDescriptor();
  // The sysfs "descriptors" file holds the device descriptor followed directly by the
  // configuration, so the two are joined in that order.
  descriptors.insert(descriptors.end(), config.begin(), config.end());
  // The handler first: the node must answer as soon as the device appears.
  if (!umockdev_testbed_attach_ioctl(testbed_, devNode_.c_str(), handler_, &error) ||
      !umockdev_testbed_add_from_string(testbed_, Record(ports, devnum, descriptors).c_str(),
                                        &error)) {
    const std::string message = error != nullptr ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error("umockdev: " + message);
  }
  // Sysfs text attributes end in a newline, hence the one added here.
  umockdev_testbed_set_attribute(testbed_, sysPath_.c_str(), "product",
                                 (firmware_->ProductString() + "\n").c_str());

  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  nodeFile_ = std::string(root) + devNode_;
  g_free(root);
  const std::string& node = nodeFile_;
  // Replaces the node made by the testbed with a FIFO, so that poll() on it can be made to sleep
  // or wake. This must follow add_from_string, which creates the node.
  unlink(node.c_str());
  if (mkfifo(node.c_str(), 0666) != 0) throw std::runtime_error("mkfifo " + node);
  // Opening for both reading and writing works without a peer on the other end and lets this one
  // descriptor fill and drain the pipe. Non-blocking mode is what ends the loops in
  // UpdateReadinessLocked.
  fifo_ = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fifo_ < 0) throw std::runtime_error("open " + node);
  // A small pipe is quick to fill and drain each time the readiness flips.
  fcntl(fifo_, F_SETPIPE_SZ, 4096);
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing can be reaped yet, and an empty FIFO would count as writable, so it is filled before a
  // client polls it.
  UpdateReadinessLocked();
}

EmulatedUsbDevice::~EmulatedUsbDevice() {
  {
    // The lock is released again before the join below: RunDelays needs mutex_ to wake up and see
    // stopping_, so joining while holding it would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  delayWake_.notify_all();
  if (delayThread_.joinable()) delayThread_.join();
  // umockdev's thread may still hold the handler and emit on it (a client that
  // connects late); nothing it emits from here on may reach this object.
  g_signal_handlers_disconnect_by_data(handler_, this);
  umockdev_testbed_detach_ioctl(testbed_, devNode_.c_str(), nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each queued URB owns the reference taken in SubmitUrb. Those that were never reaped are
    // released here, after the delay thread has ended and can no longer move them between queues.
    for (auto& [due, d] : delayed_) umockdev_ioctl_data_unref(d);
    delayed_.clear();
    for (UMockdevIoctlData* d : pending_) umockdev_ioctl_data_unref(d);
    for (UMockdevIoctlData* d : done_) umockdev_ioctl_data_unref(d);
    pending_.clear();
    done_.clear();
  }
  if (fifo_ >= 0) close(fifo_);
  g_object_unref(handler_);
}

void EmulatedUsbDevice::StallVendorRequest(std::uint8_t bRequest, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Rules add up: several for the same request are used up in the order they were added.
  // AnswerControl counts only positive values down, so a negative count stalls the request for
  // good.
  stalls_.emplace_back(bRequest, times);
}

void EmulatedUsbDevice::HoldBulkFrom(int index) {
  std::lock_guard<std::mutex> lock(mutex_);
  holdBulkFrom_ = index;
}

void EmulatedUsbDevice::UnplugAfterBulk(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  unplugAfterBulk_ = count;
}

void EmulatedUsbDevice::FailRequest(int index, RequestFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faultIndex_ = index;
  fault_ = fault;
}

std::vector<EmulatedUsbDevice::ProtocolRequest> EmulatedUsbDevice::ProtocolRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return protocol_;
}

// Works on the request that SubmitUrb has just appended to protocol_, so its index is size - 1:
// FailRequest(2) strikes when the size is 3. The default faultIndex_ of -1 never matches, as the
// list is not empty here. On true the URB is already in a queue; on false the caller must still
// answer it.
bool EmulatedUsbDevice::FaultLocked(UMockdevIoctlData* urbData, bool in) {
  if (static_cast<int>(protocol_.size()) - 1 != faultIndex_) return false;
  usbdevfs_urb* urb = Urb(urbData);
  switch (fault_) {
    case RequestFault::kStall:
      // The firmware model is not called, so a request stalled this way leaves its state
      // unchanged.
      urb->status = -EPIPE;
      urb->actual_length = 0;
      FinishLocked(urbData);
      return true;
    case RequestFault::kNeverComplete:
      pending_.push_back(urbData);
      return true;
    case RequestFault::kUnplug:
      // The URB has to be in pending_ before GoneLocked runs, which ends everything held there
      // with -ENODEV.
      pending_.push_back(urbData);
      GoneLocked();
      return true;
    case RequestFault::kShortReply:
      if (!in || urb->type != USBDEVFS_URB_TYPE_CONTROL) return false;
      // The firmware handles the request in full; only the reported length is reduced. With 64
      // bytes asked for, buffer_length is 72, asked is 64 and at most 32 are reported. A reply
      // that is already shorter keeps its length.
      AnswerControl(urb);
      if (urb->status == 0) {
        const int asked = urb->buffer_length - static_cast<int>(kSetupSize);
        urb->actual_length = std::min(urb->actual_length, asked / 2);
      }
      FinishLocked(urbData);
      return true;
  }
  return false;
}

void EmulatedUsbDevice::SetCompletionDelay(std::chrono::microseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  delay_ = delay;
  // The thread starts with the first positive delay and then runs until destruction. Setting the
  // delay back to 0 affects later URBs only; those already in delayed_ keep their due time.
  if (delay.count() > 0 && !delayThread_.joinable()) {
    delayThread_ = std::thread([this] { RunDelays(); });
  }
}

// Takes over the caller's reference to the URB. It does not refresh the FIFO, so the caller must
// call UpdateReadinessLocked afterwards.
void EmulatedUsbDevice::FinishLocked(UMockdevIoctlData* urb) {
  if (delay_.count() > 0 && !gone_) {
    delayed_.emplace_back(std::chrono::steady_clock::now() + delay_, urb);
    delayWake_.notify_all();
  } else {
    done_.push_back(urb);
  }
}

// Moves URBs from delayed_ to done_ as they fall due. Only the front is examined, so delayed URBs
// complete in submission order even if the delay was shortened in between. After each wait the
// loop starts over, because the front may have been cancelled, the device unplugged or the wake-up
// spurious.
void EmulatedUsbDevice::RunDelays() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (delayed_.empty()) {
      delayWake_.wait(lock);
      continue;
    }
    // Copied rather than referenced: wait_until releases the lock, and the entry may be erased
    // meanwhile by DiscardUrb or GoneLocked.
    const auto due = delayed_.front().first;
    if (std::chrono::steady_clock::now() < due) {
      delayWake_.wait_until(lock, due);
      continue;
    }
    done_.push_back(delayed_.front().second);
    delayed_.pop_front();
    UpdateReadinessLocked();
  }
}

void EmulatedUsbDevice::BindKernelDriver(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  driver_ = name;
}

std::string EmulatedUsbDevice::KernelDriver() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return driver_;
}

std::vector<std::vector<std::uint8_t>> EmulatedUsbDevice::VendorOutData(
    std::uint8_t bRequest) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::vector<std::uint8_t>> found;
  for (const auto& [request, data] : vendorOut_) {
    if (request == bRequest) found.push_back(data);
  }
  return found;
}

bool EmulatedUsbDevice::Claimed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return claimed_;
}

void EmulatedUsbDevice::DenyAccess() {
  // Only new opens are checked against the mode; descriptors already open, fifo_ among them, keep
  // working. A process running as root normally passes the check regardless.
  chmod(nodeFile_.c_str(), 0);
}
void EmulatedUsbDevice::AllowAccess() {
  chmod(nodeFile_.c_str(), 0666);
}

void EmulatedUsbDevice::Unplug() {
  std::lock_guard<std::mutex> lock(mutex_);
  GoneLocked();
}

int EmulatedUsbDevice::OpenDescriptors() const {
  // The preload hands libusb a descriptor of the node's file in the testbed; the
  // fixture's own one (fifo_) is not the host's.
  int open = 0;
  // The error_code overloads keep this from throwing: the descriptor used to list the directory
  // shows up in the listing, and other threads may close theirs while it is read.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string name = entry.path().filename().string();
    if (name == std::to_string(fifo_)) continue;
    std::error_code linkError;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), linkError);
    if (!linkError && target == nodeFile_) ++open;
  }
  return open;
}
int EmulatedUsbDevice::OpenCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opens_;
}
int EmulatedUsbDevice::DiscardCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return discards_;
}
int EmulatedUsbDevice::BulkCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bulkCount_;
}
bool EmulatedUsbDevice::Gone() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gone_;
}

void EmulatedUsbDevice::OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient*, gpointer self) {
  auto* device = static_cast<EmulatedUsbDevice*>(self);
  std::lock_guard<std::mutex> lock(device->mutex_);
  ++device->opens_;
}

gboolean EmulatedUsbDevice::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                    gpointer self) {
  return static_cast<EmulatedUsbDevice*>(self)->Handle(client);
}

// Ends every URB the device still holds with -ENODEV and makes it reapable. Repeated calls do
// nothing. URBs already in done_ keep their result, since they completed before the unplug.
void EmulatedUsbDevice::GoneLocked() {
  if (gone_) return;
  gone_ = true;
  // These were answered but not yet due, so the host has not seen the result; the unplug
  // overwrites it.
  for (auto& [due, d] : delayed_) pending_.push_back(d);
  delayed_.clear();
  // What the device held ends as the kernel ends it on a disconnect.
  for (UMockdevIoctlData* d : pending_) {
    Urb(d)->status = -ENODEV;
    Urb(d)->actual_length = 0;
    done_.push_back(d);
  }
  pending_.clear();
  UpdateReadinessLocked();
}

// libusb polls a usbfs node for writability, the kernel's sign that a URB can be reaped. A full
// pipe is not writable and an empty one is, so the FIFO is filled while done_ is empty and drained
// otherwise. Both loops run until the non-blocking call fails.
void EmulatedUsbDevice::UpdateReadinessLocked() {
  char page[4096] = {};
  if (done_.empty()) {
    while (write(fifo_, page, sizeof page) > 0) {
    }
  } else {
    while (read(fifo_, page, sizeof page) > 0) {
    }
  }
}

// Dispatches one ioctl. TRUE means it was handled, and the client must then have been completed
// exactly once, or the caller's ioctl() would hang. mutex_ is held throughout, so SubmitUrb,
// ReapUrb and DiscardUrb run under it and must not lock it again.
gboolean EmulatedUsbDevice::Handle(UMockdevIoctlClient* client) {
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  std::lock_guard<std::mutex> lock(mutex_);
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      GError* error = nullptr;
      // Follows the pointer argument into the caller's memory and gives a local copy; changes to
      // it are written back when the client is completed.
      UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), &error);
      if (caps == nullptr) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
      }
      // Scatter-gather is not offered, so libusb may split a long bulk transfer into several URBs.
      // The bulk counters and fault indexes here count URBs.
      const guint32 value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                            USBDEVFS_CAP_ZERO_PACKET;
      std::memcpy(caps->data, &value, sizeof value);
      umockdev_ioctl_data_unref(caps);
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    case USBDEVFS_CLAIMINTERFACE:
      // An unplugged device reports ENODEV even when a driver is bound; EBUSY is for a driver on a
      // device that is still present.
      if (gone_ || !driver_.empty()) {
        umockdev_ioctl_client_complete(client, -1, gone_ ? ENODEV : EBUSY);
      } else {
        claimed_ = true;
        umockdev_ioctl_client_complete(client, 0, 0);
      }
      return TRUE;
    case USBDEVFS_RELEASEINTERFACE:
      claimed_ = false;
      umockdev_ioctl_client_complete(client, gone_ ? -1 : 0, gone_ ? ENODEV : 0);
      return TRUE;
    case USBDEVFS_IOCTL: {  // driver disconnect / connect on an interface
      GError* error = nullptr;
      UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), &error);
      if (data == nullptr) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
      }
      const int code = reinterpret_cast<usbdevfs_ioctl*>(data->data)->ioctl_code;
      umockdev_ioctl_data_unref(data);
      if (code == static_cast<int>(USBDEVFS_DISCONNECT) && !driver_.empty()) {
        // The name is remembered so that a later USBDEVFS_CONNECT can bind the same driver again,
        // as libusb does when it reattaches a kernel driver.
        unboundDriver_ = driver_;
        driver_.clear();
        umockdev_ioctl_client_complete(client, 0, 0);
      } else if (code == static_cast<int>(USBDEVFS_CONNECT) && !claimed_) {
        driver_ = unboundDriver_;
        umockdev_ioctl_client_complete(client, 0, 0);
      } else {
        umockdev_ioctl_client_complete(
            client, -1, code == static_cast<int>(USBDEVFS_CONNECT) ? EBUSY : ENODATA);
      }
      return TRUE;
    }
    // Accepted without any effect on the model: rules in stalls_, the claim and queued URBs all
    // stay as they are.
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESET:
      if (gone_) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
      } else {
        umockdev_ioctl_client_complete(client, 0, 0);
      }
      return TRUE;
    case USBDEVFS_GETDRIVER: {
      if (gone_ || driver_.empty()) {
        umockdev_ioctl_client_complete(client, -1, gone_ ? ENODEV : ENODATA);
        return TRUE;
      }
      GError* error = nullptr;
      UMockdevIoctlData* data =
          umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), &error);
      if (data == nullptr) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
      }
      auto* query = reinterpret_cast<usbdevfs_getdriver*>(data->data);
      // snprintf cuts a name longer than the fixed field and still terminates it.
      std::snprintf(query->driver, sizeof query->driver, "%s", driver_.c_str());
      umockdev_ioctl_data_unref(data);
      umockdev_ioctl_client_complete(client, 0, 0);
      return TRUE;
    }
    case USBDEVFS_SUBMITURB:
      return SubmitUrb(client, arg);
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      return ReapUrb(client, arg);
    case USBDEVFS_DISCARDURB:
      return DiscardUrb(client, arg);
    default:
      return FALSE;  // umockdev answers ENOTTY
  }
}

// Takes a URB in, decides its fate at once and files it in a queue. The ioctl itself succeeds even
// if the transfer stalls; as with the kernel, that result travels in urb->status and is seen at
// the reap. The reference in urbData passes to the queue, so it is released here only on the
// failure path.
gboolean EmulatedUsbDevice::SubmitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  if (gone_) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return TRUE;
  }
  GError* error = nullptr;
  UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
  if (urbData == nullptr) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return TRUE;
  }
  usbdevfs_urb* urb = Urb(urbData);
  if (urb->buffer_length > 0) {
    // Pulls the caller's buffer over; urb->buffer then points at the copy,
    // which is written back to the caller when the URB is reaped.
    UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
        urbData, offsetof(usbdevfs_urb, buffer), static_cast<gsize>(urb->buffer_length), &error);
    if (buffer == nullptr) {
      g_clear_error(&error);
      umockdev_ioctl_data_unref(urbData);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return TRUE;
    }
    // Only this extra reference is dropped; the copy stays attached to urbData, and urb->buffer is
    // read below.
    umockdev_ioctl_data_unref(buffer);
  }

  // With a zero length the buffer was not copied, so this pointer must not be read. The length
  // check in the next statement comes before setup[0] for that reason.
  const auto* setup = static_cast<const std::uint8_t*>(urb->buffer);
  const bool vendor = urb->type == USBDEVFS_URB_TYPE_CONTROL &&
                      urb->buffer_length >= static_cast<int>(kSetupSize) &&
                      (setup[0] & kTypeMask) == kTypeVendor;
  const bool bulkOut = urb->type == USBDEVFS_URB_TYPE_BULK && (urb->endpoint & 0x80) == 0;
  // Recorded before FaultLocked, which works out the request's index from the size of this list.
  // Requests that fail are therefore recorded too.
  if (vendor || bulkOut) protocol_.push_back({bulkOut, vendor ? setup[1] : std::uint8_t{0}});
  if ((vendor || bulkOut) && FaultLocked(urbData, vendor && (setup[0] & 0x80) != 0)) {
    // A faulted bulk URB skips the branch that counts it, so it is counted here. It does not raise
    // bulkCompleted_.
    if (bulkOut) ++bulkCount_;
  } else if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
    AnswerControl(urb);
    FinishLocked(urbData);
  } else if (bulkOut) {
    const int index = bulkCount_++;
    // Compares completed transfers, not submitted ones: with UnplugAfterBulk(2), two transfers
    // succeed and the third is lost with the device. A stalled transfer does not bring the unplug
    // nearer. This check precedes the hold, so it wins when both apply.
    if (unplugAfterBulk_ >= 0 && bulkCompleted_ >= unplugAfterBulk_) {
      pending_.push_back(urbData);
      GoneLocked();
    } else if (holdBulkFrom_ >= 0 && index >= holdBulkFrom_) {
      pending_.push_back(urbData);
    } else {
      const auto* bytes = static_cast<const std::uint8_t*>(urb->buffer);
      const bool taken = firmware_->BulkOut(
          urb->endpoint,
          std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(urb->buffer_length)));
      urb->status = taken ? 0 : -EPIPE;
      urb->actual_length = taken ? urb->buffer_length : 0;
      if (taken) ++bulkCompleted_;
      FinishLocked(urbData);
    }
  } else {
    pending_.push_back(urbData);  // nothing else is ever answered
  }
  // Done before the ioctl returns, so that a poll() right after the submission already sees a URB
  // that was answered at once.
  UpdateReadinessLocked();
  umockdev_ioctl_client_complete(client, 0, 0);
  return TRUE;
}

// Hands out the oldest finished URB. The blocking and non-blocking requests both end here and get
// EAGAIN when there is none, because waiting would hold mutex_ and stall the handler's thread.
gboolean EmulatedUsbDevice::ReapUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  if (done_.empty()) {
    umockdev_ioctl_client_complete(client, -1, EAGAIN);
    return TRUE;
  }
  GError* error = nullptr;
  UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
  if (slot == nullptr) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return TRUE;
  }
  // Removed only after the caller's slot was resolved, so a failed reap leaves the URB in the
  // queue for another try.
  UMockdevIoctlData* urbData = done_.front();
  done_.pop_front();
  // The caller's void* gets its own URB back; status, length and IN data are
  // synced to the caller on completion.
  umockdev_ioctl_data_set_ptr(slot, 0, urbData);
  UpdateReadinessLocked();
  umockdev_ioctl_client_complete(client, 0, 0);
  umockdev_ioctl_data_unref(slot);
  // This is the reference held since SubmitUrb. It goes after the completion, which still writes
  // the URB's contents back to the caller.
  umockdev_ioctl_data_unref(urbData);
  return TRUE;
}

// Cancels a URB that has not become reapable. It is not dropped but moved to done_ with -ENOENT,
// and the host still has to reap it.
gboolean EmulatedUsbDevice::DiscardUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  gulong address = 0;
  // The address serves only as a key compared with client_addr, so the URB it points to is not
  // resolved again.
  std::memcpy(&address, arg->data, sizeof address);  // the caller's URB pointer
  auto late = std::find_if(delayed_.begin(), delayed_.end(),
                           [&](const auto& entry) { return entry.second->client_addr == address; });
  if (late != delayed_.end()) {  // cancelled before the device got round to it
    // Passing through pending_ lets the code below cancel both kinds alike. The firmware may
    // already have acted on such a request, although the host will see it as cancelled.
    pending_.push_back(late->second);
    delayed_.erase(late);
  }
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [&](UMockdevIoctlData* d) { return d->client_addr == address; });
  if (it == pending_.end()) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);  // already done: nothing to cancel
    return TRUE;
  }
  UMockdevIoctlData* urbData = *it;
  pending_.erase(it);
  Urb(urbData)->status = -ENOENT;
  Urb(urbData)->actual_length = 0;
  done_.push_back(urbData);
  ++discards_;
  UpdateReadinessLocked();
  umockdev_ioctl_client_complete(client, 0, 0);
  return TRUE;
}

// Decodes the SETUP packet at the start of the buffer and passes the request to AnswerStandard or
// the firmware, with the data stage placed right behind it. Whatever is not accepted, including
// class requests, ends in a stall (-EPIPE). actual_length counts data bytes only, without the 8 of
// the packet.
void EmulatedUsbDevice::AnswerControl(void* raw) {
  auto* urb = static_cast<usbdevfs_urb*>(raw);
  auto* bytes = static_cast<std::uint8_t*>(urb->buffer);
  urb->actual_length = 0;
  if (urb->buffer_length < static_cast<int>(kSetupSize)) {
    urb->status = -EINVAL;
    return;
  }
  SetupPacket setup;
  setup.bmRequestType = bytes[0];
  setup.bRequest = bytes[1];
  // SETUP fields are little-endian: bytes 0x12, 0x00 read as 0x0012, which is 18.
  setup.wValue = static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8));
  setup.wIndex = static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8));
  setup.wLength = static_cast<std::uint16_t>(bytes[6] | (bytes[7] << 8));
  std::uint8_t* data = bytes + kSetupSize;
  // Limits the data stage to what both the buffer and wLength allow: a buffer_length of 72 leaves
  // 64 bytes, and with wLength 18 the room is 18.
  const std::size_t room = std::min<std::size_t>(
      static_cast<std::size_t>(urb->buffer_length) - kSetupSize, setup.wLength);

  bool ok = false;
  std::size_t transferred = 0;
  if ((setup.bmRequestType & kTypeMask) == kTypeStandard) {
    ok = AnswerStandard(setup, data, room, &transferred);
  } else if ((setup.bmRequestType & kTypeMask) == kTypeVendor) {
    auto stall = std::find_if(stalls_.begin(), stalls_.end(), [&](const auto& rule) {
      // Used-up rules stay in the list with a count of 0 and are passed over here, so the next
      // rule for the same request can apply.
      return rule.first == setup.bRequest && rule.second != 0;
    });
    // ok stays false in this branch, which produces the stall; the firmware does not see the
    // request and nothing is added to vendorOut_.
    if (stall != stalls_.end()) {
      if (stall->second > 0) --stall->second;
    } else {
      ok = firmware_->Control(setup, std::span<std::uint8_t>(data, room), &transferred);
      // An OUT data stage is all taken when the request is.
      if (ok && (setup.bmRequestType & 0x80) == 0) {
        transferred = room;
        vendorOut_.emplace_back(setup.bRequest, std::vector<std::uint8_t>(data, data + room));
      }
    }
  }
  urb->status = ok ? 0 : -EPIPE;
  urb->actual_length = ok ? static_cast<int>(std::min(transferred, room)) : 0;
}

bool EmulatedUsbDevice::AnswerStandard(const SetupPacket& setup, std::uint8_t* data,
                                       std::size_t room, std::size_t* transferred) {
  // Cuts the answer to the room the host gave. A host that first asks for 9 bytes of a longer
  // configuration descriptor gets just those 9, from which it learns the full length.
  auto reply = [&](const std::vector<std::uint8_t>& bytes) {
    const std::size_t n = std::min(bytes.size(), room);
    std::memcpy(data, bytes.data(), n);
    *transferred = n;
    return true;
  };
  const bool in = (setup.bmRequestType & 0x80) != 0;
  if (in && setup.bRequest == kGetDescriptor) {
    // The high byte of wValue is the descriptor type and the low byte its index: 0x0302 asks for
    // string number 2.
    const std::uint8_t type = static_cast<std::uint8_t>(setup.wValue >> 8);
    const std::uint8_t index = static_cast<std::uint8_t>(setup.wValue & 0xFF);
    const std::vector<std::uint8_t> device = firmware_->DeviceDescriptor();
    if (type == 1) return reply(device);
    if (type == 2 && index == 0) return reply(firmware_->ConfigurationDescriptor());
    if (type == 3) {
      // String 0 is the list of supported languages, here the single code 0x0409 in little-endian
      // order.
      if (index == 0) return reply({4, 3, 0x09, 0x04});  // English (United States)
      // Byte 15 of a device descriptor is the index of the product string. It is the only text
      // served; other string indexes stall.
      if (device.size() >= 16 && index == device[15]) {
        return reply(StringDescriptor(firmware_->ProductString()));
      }
    }
    return false;
  }
  if (in && setup.bRequest == kGetConfiguration) return reply({1});
  if (in && setup.bRequest == kGetStatus) return reply({0, 0});
  // Configuration 1 is the only one, matching the fixed answer to GET_CONFIGURATION; selecting
  // another stalls, 0 included.
  if (!in && setup.bRequest == kSetConfiguration) return setup.wValue == 1;
  return false;
}

// --- The bus ----------------------------------------------------------------------

EmulatedUsbBus::EmulatedUsbBus() {
  testbed_ = umockdev_testbed_new();  // points UMOCKDEV_DIR at a fresh testbed
  AddHub({});
}

EmulatedUsbBus::~EmulatedUsbBus() {
  // The devices' destructors detach their handlers from the testbed, so they must run while it
  // still exists.
  devices_.clear();
  g_object_unref(testbed_);  // removes the testbed's folder
}

bool EmulatedUsbBus::InMockEnvironment() {
  return umockdev_in_mock_environment() != FALSE;
}

// Adds a hub after making sure its parents exist, by recursing on the path without its last port.
// Known paths return at once, so hubs are shared between devices. On a new bus, a device at {1, 4}
// first brings in hub 1-1 as device number 2 and then gets number 3 itself.
void EmulatedUsbBus::AddHub(const std::vector<std::uint8_t>& ports) {
  if (std::find(hubs_.begin(), hubs_.end(), ports) != hubs_.end()) return;
  if (!ports.empty()) AddHub({ports.begin(), ports.end() - 1});
  // The root hub has number 1, which is why nextDevnum_ starts at 2.
  const std::uint8_t devnum = ports.empty() ? 1 : nextDevnum_++;
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed_, Record(ports, devnum, HubDescriptors()).c_str(),
                                        &error)) {
    const std::string message = error != nullptr ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error("umockdev: " + message);
  }
  hubs_.push_back(ports);
}

EmulatedUsbDevice& EmulatedUsbBus::AddDevice(std::vector<std::uint8_t> ports,
                                             std::shared_ptr<BootloaderFirmware> firmware) {
  if (ports.empty()) throw std::invalid_argument("a device needs a port");
  AddHub({ports.begin(), ports.end() - 1});
  devices_.push_back(
      std::make_unique<EmulatedUsbDevice>(testbed_, ports, nextDevnum_++, std::move(firmware)));
  // The reference stays good as more devices are added, since the vector holds pointers to
  // separately allocated objects.
  return *devices_.back();
}

// Takes the device off the bus but keeps the object in devices_, so its counters and recorded
// requests can still be read until the bus is destroyed. Unplugging first ends the URBs in flight
// and makes new requests fail before the removal is announced.
void EmulatedUsbBus::Remove(EmulatedUsbDevice& device) {
  device.Unplug();
  // The "remove" uevent while the device's record can still be read: that is
  // how libusb's hotplug monitor learns which device went.
  umockdev_testbed_uevent(testbed_, device.SysPath().c_str(), "remove");
  umockdev_testbed_remove_device(testbed_, device.SysPath().c_str());
}

std::shared_ptr<BootloaderFirmware> QuickSampleFirmware(Clock& clock) {
  auto firmware = std::make_shared<BootloaderFirmware>(clock);
  firmware->SetDetails(BootloaderFirmware::SampleDetails());
  firmware->SetProductString(BootloaderId);
  // Erase behaviour is set per processor, so each one needs its own call. Only the duration is
  // changed; the other settings keep their defaults.
  for (Processor target : {Processor::kDsp, Processor::kUi}) {
    BootloaderFirmware::EraseBehaviour erase;
    erase.durationMs = 0;
    firmware->SetEraseBehaviour(target, erase);
  }
  return firmware;
}
