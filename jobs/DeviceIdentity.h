#pragma once

#include <optional>
#include <string>

#include "bootloader/DeviceDetails.h"
#include "transport/BusContext.h"
#include "transport/Discovery.h"

// One look at a device's identity, as every job and command that needs it
// takes it: open (the open sequence), read the identity record, close. Nothing
// else reaches the device, and no handle outlives the call.
struct IdentityRead {
  enum class Failure {
    kNone,
    kNotFound,     // no device opened (openFailure says why, where discovery knows)
    kStartFailed,  // the identity read's first request failed
    kReadFailed,   // its second
  };
  Failure failure = Failure::kNotFound;
  OpenFailure openFailure = OpenFailure::kNone;
  std::optional<DeviceDetails> details;  // when failure is kNone
  std::string path;                      // the device read, when it was opened

  bool Read() const { return failure == Failure::kNone; }
};

// The device at path, or with none the first bootloader device the bus's
// discovery finds (bound to bus.onlyPath when it is set).
IdentityRead ReadDeviceIdentity(BusContext& bus, const std::optional<std::string>& path = {});

// Detect's identification check: the identity record names the bootloader.
bool IsBootloaderIdentity(const DeviceDetails& details);

// The serial number as every line and record shows it (escaped, as list and
// --serial read it); empty when the record holds none but blanks.
std::string RecordedSerial(const DeviceDetails& details);
