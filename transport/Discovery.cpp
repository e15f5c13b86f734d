#include "transport/Discovery.h"

#include <cstring>
#include <mutex>
#include <span>

#include "transport/PlatformResources.h"

namespace {

constexpr std::uint8_t kDescriptorTypeDevice = 1;
constexpr std::uint8_t kDescriptorTypeConfiguration = 2;
// USB fixes both sizes. The configuration header comes first because it carries the total length
// needed to ask for the whole.
constexpr std::uint32_t kDeviceDescriptorSize = 18;
constexpr std::uint32_t kConfigurationHeaderSize = 9;

// Open-time result codes.
constexpr std::uint16_t kOpenOk = 0;
constexpr std::uint16_t kOpenNotFound = 1;
constexpr std::uint16_t kOpenPrepareFailed = 2;
constexpr std::uint16_t kOpenDeviceDescriptorFailed = 3;
constexpr std::uint16_t kOpenConfigHeaderFailed = 4;
constexpr std::uint16_t kOpenConfigFailed = 5;
constexpr std::uint16_t kOpenFinishFailed = 6;

// Guards g_deniedPath, which a worker may assign while a front end copies it.
std::mutex g_deniedMutex;
std::string g_deniedPath;

void NoteDenied(const std::string& path) {
  std::lock_guard lock(g_deniedMutex);
  g_deniedPath = path;
}

bool GetDescriptor(DevicePlatform& platform, DeviceHandle handle, std::uint8_t type,
                   std::uint8_t (&buffer)[kDescriptorBufferSize], std::uint32_t capacity) {
  // A short reply must not leave an earlier reply's bytes to be read as this one's.
  std::memset(buffer, 0, kDescriptorBufferSize);
  // The span offers only the first capacity bytes, so capacity must not exceed the 100 the array
  // holds; callers pass 18, 9 or a length already checked.
  return platform.SendRequest(handle, GetDescriptorRequest{type, std::span(buffer, capacity)});
}

}  // namespace

std::optional<std::vector<DeviceCandidate>> ListDeviceCandidates(const BusContext& bus) {
  std::optional<std::vector<DeviceCandidate>> all =
      bus.Platform().ListCandidates(BootloaderInterfaceClass);
  // A failed listing stays nullopt, while a wanted path that is not present gives an empty list,
  // so callers can tell the two apart.
  if (!all || !bus.onlyPath) return all;
  std::vector<DeviceCandidate> mine;
  for (DeviceCandidate& candidate : *all) {
    if (candidate.path == *bus.onlyPath) mine.push_back(std::move(candidate));
  }
  return mine;
}

std::optional<std::vector<DeviceCandidate>> ListDeviceCandidates() {
  return ListDeviceCandidates(BusContext{});
}

bool IsBootloaderCandidate(const DeviceCandidate& candidate) {
  // A candidate whose description could not be read has no value here and so never matches.
  return candidate.description.has_value() && *candidate.description == BootloaderId &&
         !candidate.path.empty();
}

DeviceHandle FindBootloader(BusContext& bus) {
  bus.deniedPath.clear();
  bus.foundPath.clear();
  bus.searched = true;
  const std::optional<std::vector<DeviceCandidate>> candidates = ListDeviceCandidates(bus);
  if (!candidates) return kInvalidDeviceHandle;
  DevicePlatform& platform = bus.Platform();
  for (const DeviceCandidate& candidate : *candidates) {
    if (candidate.descriptionFailure == OpenFailure::kAccessDenied) bus.deniedPath = candidate.path;
    if (!IsBootloaderCandidate(candidate)) continue;
    const OpenResult opened = platform.OpenPath(candidate.path);
    if (opened.failure == OpenFailure::kNone) {
      bus.foundPath = candidate.path;
      return opened.handle;
    }
    if (opened.failure == OpenFailure::kAccessDenied) bus.deniedPath = candidate.path;
  }
  return kInvalidDeviceHandle;
}

DeviceHandle FindBootloader() {
  BusContext bus;
  const DeviceHandle handle = FindBootloader(bus);
  // Published after every search, so an empty path clears what a previous one left.
  NoteDenied(bus.deniedPath);
  return handle;
}

namespace {

// The open-time requests on a device just opened; on 0 the caller takes it.
std::uint16_t RunOpenSequence(DevicePlatform& platform, ScopedDevice& device) {
  std::uint8_t descriptors[kDescriptorBufferSize] = {};

  if (!platform.SendRequest(device.get(), OpenPrepareRequest{})) return kOpenPrepareFailed;
  if (!GetDescriptor(platform, device.get(), kDescriptorTypeDevice, descriptors,
                     kDeviceDescriptorSize)) {
    return kOpenDeviceDescriptorFailed;
  }
  if (!GetDescriptor(platform, device.get(), kDescriptorTypeConfiguration, descriptors,
                     kConfigurationHeaderSize)) {
    return kOpenConfigHeaderFailed;
  }
  // Bytes 2 and 3 hold the total length, low byte first: 0x20, 0x00 gives 32, while 0x2C, 0x01
  // gives 300 and is refused below.
  const std::uint32_t totalLength = static_cast<std::uint32_t>(descriptors[2]) |
                                    (static_cast<std::uint32_t>(descriptors[3]) << 8);
  // The buffer holds 100 bytes; a longer configuration cannot be taken whole.
  if (totalLength > kDescriptorBufferSize) return kOpenConfigFailed;
  if (!GetDescriptor(platform, device.get(), kDescriptorTypeConfiguration, descriptors,
                     totalLength)) {
    return kOpenConfigFailed;
  }
  if (!platform.SendRequest(device.get(), OpenFinishRequest{})) return kOpenFinishFailed;
  return kOpenOk;
}

}  // namespace

std::uint16_t OpenBootloader(BusContext& bus, DeviceHandle& handle) {
  DevicePlatform& platform = bus.Platform();
  ScopedDevice device(platform, FindBootloader(bus));
  if (device.get() == kInvalidDeviceHandle) return kOpenNotFound;
  const std::uint16_t code = RunOpenSequence(platform, device);
  // The caller's handle is written only on success; on any other code it keeps its value and
  // device still owns the opened one.
  if (code == kOpenOk) handle = device.release();
  return code;
}

std::uint16_t OpenBootloader(DeviceHandle& handle) {
  BusContext bus;
  const std::uint16_t code = OpenBootloader(bus, handle);
  NoteDenied(bus.deniedPath);
  return code;
}

std::uint16_t OpenBootloaderAt(const std::string& path, DeviceHandle& handle,
                               OpenFailure* failure) {
  BusContext bus;
  return OpenBootloaderAt(bus, path, handle, failure);
}

std::uint16_t OpenBootloaderAt(BusContext& bus, const std::string& path, DeviceHandle& handle,
                               OpenFailure* failure) {
  // A context bound to one slot opens nothing else.
  if (bus.onlyPath && path != *bus.onlyPath) {
    if (failure != nullptr) *failure = OpenFailure::kAbsent;
    return kOpenNotFound;
  }
  DevicePlatform& platform = bus.Platform();
  // Opens the path without checking the description, so choosing a bootloader is up to the caller.
  // A denial is reported through failure and not in deniedPath.
  const OpenResult opened = platform.OpenPath(path);
  if (failure != nullptr) *failure = opened.failure;
  if (opened.failure != OpenFailure::kNone) return kOpenNotFound;
  ScopedDevice device(platform, opened.handle);
  const std::uint16_t code = RunOpenSequence(platform, device);
  if (code == kOpenOk) handle = device.release();
  return code;
}

void CloseDevice(const BusContext& bus, DeviceHandle handle) {
  // The context must lead to the platform that opened the handle; with no platform set, that is
  // whichever one is active at this moment.
  if (handle != kInvalidDeviceHandle) bus.Platform().Close(handle);
}

void CloseDevice(DeviceHandle handle) {
  CloseDevice(BusContext{}, handle);
}

std::string LastDeniedDevicePath() {
  // The returned copy is made while the lock is held, so later searches cannot change it.
  std::lock_guard lock(g_deniedMutex);
  return g_deniedPath;
}

void PublishDeniedDevicePath(const std::string& path) {
  NoteDenied(path);
}
