#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// The one seam between the transport logic and the machine. The transport logic
// (which device is chosen, the open-time request order and its result codes,
// the wait-in-slices loop, the bulk limit, the cancel path, the release of
// every completion) is written once above this interface. What crosses it are
// typed USB requests; each realisation carries them out in its own terms:
//   platform/win32   SetupAPI, CreateFileA, overlapped DeviceIoControl, events;
//                    it alone turns a request into the driver's control code
//                    and request block
//   platform/libusb  libusb in user space, standing in for the kernel driver
//   sim/             a simulated driver in front of a simulated bootloader firmware
//   NoDevicePlatform an empty bus (the default until a real one is installed)
//
// No operation writes log text, throws, or keeps state from one call of the
// transport logic to the next beyond the handles and tokens it hands out.
// Each job calls in from its own thread, one request at a time: the window's
// worker, the command line's job thread, or one thread per unit of a station,
// each with a context (and, on real hardware, an instance) of its own. No
// operation locks on the caller's behalf; a realisation that one instance
// serves to several threads (the simulated bus) guards its own state.

// An open device as the realisation opened it; -1 stands for no device.
//   platform/win32   the file HANDLE from CreateFileA (INVALID_HANDLE_VALUE is -1)
//   platform/libusb  a key (1, 2, ...) into the realisation's table of open
//                    libusb_device_handle objects
//   sim/             a key (0x100, 0x101, ...) into the simulated driver's table
using DeviceHandle = std::intptr_t;
inline constexpr DeviceHandle kInvalidDeviceHandle = -1;

// A device-interface class identifier in the layout of a Windows GUID. Only the
// Windows realisation gives it meaning; the others list their own candidates.
struct InterfaceClassId {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

// --- Opening ------------------------------------------------------------------

enum class OpenFailure {
  kNone,          // opened
  kAbsent,        // nothing is at the path (any more)
  kAccessDenied,  // the device is there; this user may not open it
  kBusy,          // the device is there and held elsewhere (claimed, exclusive)
  kOther,         // any other failure
};

struct OpenResult {
  DeviceHandle handle = kInvalidDeviceHandle;  // valid exactly when failure is kNone
  OpenFailure failure = OpenFailure::kOther;
};

// --- Discovery ----------------------------------------------------------------

// One device present under the class, as the realisation sees it.
struct DeviceCandidate {
  // The path OpenPath takes ("\\?\usb#..." on Windows, "usb:1-1.4" on libusb
  // hosts); empty when the device offers no interface of the class or its path
  // cannot be had.
  std::string path;
  // The text that tells the bootloader apart (the registry's device description
  // on Windows, the USB product string elsewhere); nullopt when it cannot be read.
  std::optional<std::string> description;
  // When the description could not be read because reading it needed the
  // device opened and the open failed: why, as OpenPath would say. kNone when
  // it was read, or could not be read for another reason.
  OpenFailure descriptionFailure = OpenFailure::kNone;
};

// --- Typed requests -------------------------------------------------------------

// Open-time step 1: the driver readies the device (libusb: detach a bound kernel
// driver, select configuration 1).
struct OpenPrepareRequest {};

// Open-time steps 2-4: GET_DESCRIPTOR of the given type (1 device, 2
// configuration), index 0, at most reply.size() bytes into reply.
struct GetDescriptorRequest {
  std::uint8_t type = 0;
  std::span<std::uint8_t> reply;  // its size is the capacity offered
};

// Open-time step 5: the driver makes the device ready for transfers (libusb:
// claim the vendor interface).
struct OpenFinishRequest {};

using OpenTimeRequest = std::variant<OpenPrepareRequest, GetDescriptorRequest, OpenFinishRequest>;

// The USB SETUP packet of a control transfer, fields as USB 2.0 names them.
struct SetupPacket {
  std::uint8_t bmRequestType = 0;  // bit 7: 1 device-to-host (IN), 0 host-to-device (OUT)
  std::uint8_t bRequest = 0;
  std::uint16_t wValue = 0;
  std::uint16_t wIndex = 0;
  std::uint16_t wLength = 0;

  bool operator==(const SetupPacket&) const = default;
};

inline constexpr bool IsDeviceToHost(const SetupPacket& setup) {
  return (setup.bmRequestType & 0x80) != 0;
}

// A control transfer. data is the data stage: wLength bytes; an IN request
// fills it, an OUT request only reads it (the realisation never writes through
// it). data.data() is null when there is no data stage buffer at all.
struct ControlRequest {
  SetupPacket setup;
  std::span<std::uint8_t> data;
};

// A bulk OUT transfer of data on the pipe named by the selector (1 = the first
// bulk OUT endpoint of the device's vendor interface).
struct BulkOutRequest {
  std::uint8_t pipe = 0;
  std::span<const std::uint8_t> data;
};

using TransferRequest = std::variant<ControlRequest, BulkOutRequest>;

// --- Completions --------------------------------------------------------------

// Tokens the realisation hands out; their meaning is the realisation's own.
using CompletionToken = std::uintptr_t;
inline constexpr CompletionToken kNoCompletion = 0;

enum class SubmitResult {
  kPending,          // the request is running; its end fires the completion
  kCompletedAtOnce,  // the request ended within the submission (completion is readable)
  kRefused,          // the request was refused; nothing is running
};

enum class WaitResult {
  kSignalled,  // the completion has fired
  kTimedOut,   // the time limit passed first
  kFailed,     // the wait itself failed
};

enum class CompletionState {
  kSucceeded,  // ended successfully; *bytes holds the number of bytes moved
  kRunning,    // still in flight
  kFailed,     // ended with a failure (cancelled included)
};

// A running watch on the bus (DevicePlatform::WatchBus); it ends when it is
// destroyed, after its last call of changed() has returned.
class BusWatch {
 public:
  virtual ~BusWatch() = default;
};

// Each operation states whether it may block and what it returns. "Refused"
// always means: nothing was started, nothing needs releasing.
class DevicePlatform {
 public:
  virtual ~DevicePlatform() = default;

  // The platform's own notice of devices arriving and leaving, where it has
  // one: while the watch lives, changed() is called on a thread of the
  // realisation soon after a device appears on or leaves the bus (it names
  // none: the caller lists again). nullptr where there is no such notice or it
  // cannot be had; the caller then lists again on its own. A device that
  // arrives between this call and the caller's next list is in that list.
  virtual std::unique_ptr<BusWatch> WatchBus(std::function<void()> changed) {
    (void)changed;
    return nullptr;
  }

  // Lists the devices present now under the class, in one fixed order (the
  // order of the registry on Windows; bus, then port path, on libusb hosts;
  // the order devices were added in the simulator). nullopt when no list can
  // be had at all; an empty list when none is present.
  // Blocks while the realisation walks the bus (no time limit of its own);
  // never opens a device for longer than reading its description takes.
  virtual std::optional<std::vector<DeviceCandidate>> ListCandidates(
      const InterfaceClassId& cls) = 0;

  // Opens the device at path for reading and writing, shared, existing devices
  // only, for asynchronous requests. Blocks for the open only. On failure the
  // handle is kInvalidDeviceHandle and failure says why.
  virtual OpenResult OpenPath(const std::string& path) = 0;

  // Sends one open-time request and returns once it has ended (no time limit of
  // its own). True on success. A request on an unknown handle, or one whose
  // fields make no request (descriptor type not 1 or 2, an empty reply), is
  // refused: false, and nothing reaches the device.
  virtual bool SendRequest(DeviceHandle handle, const OpenTimeRequest& request) = 0;

  // Releases the handle; requests still running on it are ended first (it blocks
  // until they have). The handle must not be used afterwards. No-op on -1 or an
  // unknown handle.
  virtual void Close(DeviceHandle handle) = 0;

  // A completion: a manual-reset event, not signalled, with its zero-filled
  // record. kNoCompletion when it cannot be created. Never blocks.
  virtual CompletionToken CreateCompletion() = 0;

  // Hands the transfer to the device without waiting for it, bound to the
  // completion (one request per completion at a time). The request's spans must
  // stay valid until it has ended (see CancelAndWait). kRefused on an unknown
  // handle or completion, on a completion whose request is still running, on a
  // control request whose data.size() differs from wLength or whose data stage
  // has no buffer while wLength > 0, on a bulk request with an unknown pipe or
  // no data, or when the device refuses. Never blocks.
  virtual SubmitResult Submit(DeviceHandle handle, CompletionToken completion,
                              const TransferRequest& request) = 0;

  // Blocks until the completion fires or timeoutMs pass (real time on Windows
  // and libusb, whose devices run in real time; the active clock in the
  // simulator). A limit of 0 still looks once. kFailed on an unknown completion
  // or when the wait itself fails; the request then keeps running.
  virtual WaitResult Wait(CompletionToken completion, std::uint32_t timeoutMs) = 0;

  // Reads the request's state without waiting (it may run whatever completion
  // handling is ready). On kSucceeded, *bytes (may be null) gets the number of
  // bytes moved. kFailed on an unknown completion or one with no request.
  virtual CompletionState ReadCompletion(DeviceHandle handle, CompletionToken completion,
                                         std::uint32_t* bytes) = 0;

  // Cancels the calling thread's outstanding requests on the handle and blocks
  // until the request bound to completion has ended (no time limit: only then
  // are its buffers free). A request that had already ended keeps its outcome.
  virtual void CancelAndWait(DeviceHandle handle, CompletionToken completion) = 0;

  // Releases the completion, exactly once per created one. A request still
  // running is cancelled and waited for first, so it may block; the transport
  // never leaves one running.
  virtual void ReleaseCompletion(CompletionToken completion) = 0;
};

// The realisation the product uses. The program picks it at start-up (the
// build's real platform, or the simulator on --simulate); tests install their own.
DevicePlatform& ActivePlatform();

// Installs a realisation (nullptr restores the build's default, which finds no
// device until a real one is installed). Call before the worker starts.
void SetActivePlatform(DevicePlatform* platform);
