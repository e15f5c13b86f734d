#pragma once

#include <cstdint>

// The one seam between the transport logic and the machine. The transport logic
// (which device is chosen, the open-time request order, the request blocks, the
// wait-in-slices loop, the cancel path) is written once above this interface; each
// realisation carries the operations out:
//   platform/win32   SetupAPI, CreateFileA, overlapped DeviceIoControl, events
//   platform/libusb  libusb in user space, standing in for the kernel driver
//   sim/             a simulated driver in front of a simulated bootloader firmware
//
// No operation writes log text, throws, or keeps state from one call of the
// transport logic to the next beyond the tokens it hands out.

// An open device as the platform opened it; -1 stands for no device.
using DeviceHandle = std::intptr_t;
inline constexpr DeviceHandle kInvalidDeviceHandle = -1;

// A device-interface class identifier in the layout of a Windows GUID.
struct InterfaceClassId {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

// Tokens the realisation hands out; their meaning is the realisation's own.
using DeviceListToken = std::uintptr_t;
using InterfaceToken = std::uintptr_t;
using CompletionToken = std::uintptr_t;
inline constexpr DeviceListToken kNoDeviceList = 0;
inline constexpr CompletionToken kNoCompletion = 0;

enum class DescriptionRead {
  kOk,              // buffer holds the zero-terminated description
  kBufferTooSmall,  // *required holds the size (bytes) the platform needs; retry larger
  kFailed,          // the description cannot be read
};

enum class SubmitResult {
  kPending,          // the request is running; its end fires the completion
  kCompletedAtOnce,  // the request ended within the submission (completion is readable)
  kRefused,          // the driver refused the request; nothing is running
};

enum class WaitResult {
  kSignalled,  // the completion event has fired
  kTimedOut,   // the time limit passed first
  kFailed,     // the wait itself failed
};

enum class CompletionState {
  kSucceeded,  // ended successfully; *bytes holds the number of bytes moved
  kRunning,    // still in flight
  kFailed,     // ended with a failure
};

class DevicePlatform {
 public:
  virtual ~DevicePlatform() = default;

  // --- Discovery (SetupAPI on Windows) ------------------------------------------

  // Lists the devices that are present now and publish the class, in one fixed
  // order, by index from 0. Returns kNoDeviceList when no list can be had.
  virtual DeviceListToken ListDevices(const InterfaceClassId& cls) = 0;

  // True when the list holds a device at index (false ends the walk).
  virtual bool DeviceAt(DeviceListToken list, std::uint32_t index) = 0;

  // Reads the description of the device at index into buffer (capacity bytes;
  // buffer may be null when capacity is 0). Always sets *required to the size
  // in bytes that the whole description needs, terminator included, when the
  // platform can tell it. kBufferTooSmall leaves nothing usable in buffer.
  virtual DescriptionRead ReadDescription(DeviceListToken list, std::uint32_t index, char* buffer,
                                          std::uint32_t capacity, std::uint32_t* required) = 0;

  // The class's device interface at the same index of the same list. False when
  // there is none; *iface is written only on true.
  virtual bool InterfaceAt(DeviceListToken list, const InterfaceClassId& cls, std::uint32_t index,
                           InterfaceToken* iface) = 0;

  // Size in bytes of the interface's detail record, path included; 0 when no
  // size can be had.
  virtual std::uint32_t InterfaceDetailSize(DeviceListToken list, InterfaceToken iface) = 0;

  // Fetches the detail record into record (size bytes, as reported by
  // InterfaceDetailSize and allocated by the caller). The realisation sets the
  // record's own size field. Returns the zero-terminated path inside record, or
  // nullptr when the fetch fails.
  virtual const char* FetchInterfaceDetail(DeviceListToken list, InterfaceToken iface, void* record,
                                           std::uint32_t size) = 0;

  // Releases the list and everything it handed out. Every list is released
  // exactly once, on every way out.
  virtual void ReleaseList(DeviceListToken list) = 0;

  // --- Opening, open-time requests, closing ---------------------------------------

  // Opens the path for reading and writing, shared, existing devices only, for
  // asynchronous requests. Returns kInvalidDeviceHandle on failure.
  virtual DeviceHandle OpenPath(const char* path) = 0;

  // Sends one driver request and returns once the driver has completed it.
  // True on success; *returned (may be null) gets the bytes the driver reports.
  virtual bool SendRequest(DeviceHandle handle, std::uint32_t code, const void* in,
                           std::uint32_t inLength, void* out, std::uint32_t outCapacity,
                           std::uint32_t* returned) = 0;

  // Releases the handle. The handle must not be used afterwards.
  virtual void Close(DeviceHandle handle) = 0;

  // --- Asynchronous requests ------------------------------------------------------

  // A manual-reset completion event, not signalled, with its zero-filled
  // completion record. kNoCompletion when it cannot be created.
  virtual CompletionToken CreateCompletion() = 0;

  // Hands the request to the driver without waiting, bound to the completion.
  // in/out must stay valid until the request has ended (see CancelAndWait).
  virtual SubmitResult Submit(DeviceHandle handle, CompletionToken completion, std::uint32_t code,
                              const void* in, std::uint32_t inLength, void* out,
                              std::uint32_t outLength) = 0;

  // Waits until the completion event fires or timeoutMs of the active clock pass.
  virtual WaitResult Wait(CompletionToken completion, std::uint32_t timeoutMs) = 0;

  // Reads the request's state without waiting. On kSucceeded, *bytes (may be
  // null) gets the number of bytes moved.
  virtual CompletionState ReadCompletion(DeviceHandle handle, CompletionToken completion,
                                         std::uint32_t* bytes) = 0;

  // Cancels the calling thread's outstanding requests on the handle and returns
  // only once the request bound to completion has ended; afterwards the driver
  // no longer touches the request's buffers.
  virtual void CancelAndWait(DeviceHandle handle, CompletionToken completion) = 0;

  // Releases the completion event and record. Exactly once per created one.
  virtual void ReleaseCompletion(CompletionToken completion) = 0;
};

// The realisation the product uses. The program picks it at start-up (the
// build's real platform, or the simulator on --simulate); tests install their own.
DevicePlatform& ActivePlatform();

// Installs a realisation (nullptr restores the build's default, which finds no
// device until a real one is installed). Call before the worker starts.
void SetActivePlatform(DevicePlatform* platform);
