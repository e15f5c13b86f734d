#pragma once

#include <libusb.h>

#include <memory>

// Owning wrappers for the libusb objects this realisation holds, so that every
// way out of a function releases what it acquired.

struct LibusbContextDeleter {
  void operator()(libusb_context* context) const { libusb_exit(context); }
};
using LibusbContextPtr = std::unique_ptr<libusb_context, LibusbContextDeleter>;

// A counted reference to a libusb_device (libusb_ref_device taken on adoption).
struct LibusbDeviceDeleter {
  void operator()(libusb_device* device) const { libusb_unref_device(device); }
};
using LibusbDevicePtr = std::unique_ptr<libusb_device, LibusbDeviceDeleter>;

inline LibusbDevicePtr RefDevice(libusb_device* device) {
  return LibusbDevicePtr(libusb_ref_device(device));
}

struct LibusbHandleDeleter {
  void operator()(libusb_device_handle* handle) const { libusb_close(handle); }
};
using LibusbHandlePtr = std::unique_ptr<libusb_device_handle, LibusbHandleDeleter>;

struct LibusbTransferDeleter {
  void operator()(libusb_transfer* transfer) const { libusb_free_transfer(transfer); }
};
using LibusbTransferPtr = std::unique_ptr<libusb_transfer, LibusbTransferDeleter>;

struct LibusbConfigDeleter {
  void operator()(libusb_config_descriptor* config) const { libusb_free_config_descriptor(config); }
};
using LibusbConfigPtr = std::unique_ptr<libusb_config_descriptor, LibusbConfigDeleter>;

// The array libusb_get_device_list hands out; freeing it drops the list's own
// references (each kept device holds its own through LibusbDevicePtr).
struct LibusbDeviceListDeleter {
  void operator()(libusb_device** list) const { libusb_free_device_list(list, 1); }
};
using LibusbDeviceListPtr = std::unique_ptr<libusb_device*, LibusbDeviceListDeleter>;
