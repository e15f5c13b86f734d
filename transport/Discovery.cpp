#include "transport/Discovery.h"

#include <cstring>
#include <mutex>
#include <span>

#include "transport/PlatformResources.h"

namespace {

constexpr std::uint8_t kDescriptorTypeDevice = 1;
constexpr std::uint8_t kDescriptorTypeConfiguration = 2;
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
  return platform.SendRequest(handle, GetDescriptorRequest{type, std::span(buffer, capacity)});
}

}  // namespace

std::optional<std::vector<DeviceCandidate>> ListDeviceCandidates() {
  return ActivePlatform().ListCandidates(BootloaderInterfaceClass);
}

bool IsBootloaderCandidate(const DeviceCandidate& candidate) {
  return candidate.description.has_value() && *candidate.description == BootloaderId &&
         !candidate.path.empty();
}

DeviceHandle FindBootloader() {
  NoteDenied({});
  const std::optional<std::vector<DeviceCandidate>> candidates = ListDeviceCandidates();
  if (!candidates) return kInvalidDeviceHandle;
  DevicePlatform& platform = ActivePlatform();
  for (const DeviceCandidate& candidate : *candidates) {
    if (candidate.descriptionFailure == OpenFailure::kAccessDenied) NoteDenied(candidate.path);
    if (!IsBootloaderCandidate(candidate)) continue;
    const OpenResult opened = platform.OpenPath(candidate.path);
    if (opened.failure == OpenFailure::kNone) return opened.handle;
    if (opened.failure == OpenFailure::kAccessDenied) NoteDenied(candidate.path);
  }
  return kInvalidDeviceHandle;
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

std::uint16_t OpenBootloader(DeviceHandle& handle) {
  DevicePlatform& platform = ActivePlatform();
  ScopedDevice device(platform, FindBootloader());
  if (device.get() == kInvalidDeviceHandle) return kOpenNotFound;
  const std::uint16_t code = RunOpenSequence(platform, device);
  if (code == kOpenOk) handle = device.release();
  return code;
}

std::uint16_t OpenBootloaderAt(const std::string& path, DeviceHandle& handle,
                               OpenFailure* failure) {
  DevicePlatform& platform = ActivePlatform();
  const OpenResult opened = platform.OpenPath(path);
  if (failure != nullptr) *failure = opened.failure;
  if (opened.failure != OpenFailure::kNone) return kOpenNotFound;
  ScopedDevice device(platform, opened.handle);
  const std::uint16_t code = RunOpenSequence(platform, device);
  if (code == kOpenOk) handle = device.release();
  return code;
}

void CloseDevice(DeviceHandle handle) {
  if (handle != kInvalidDeviceHandle) ActivePlatform().Close(handle);
}

std::string LastDeniedDevicePath() {
  std::lock_guard lock(g_deniedMutex);
  return g_deniedPath;
}
