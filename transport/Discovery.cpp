#include "transport/Discovery.h"

#include <cstring>

#include "transport/ControlCodes.h"
#include "transport/PlatformResources.h"

namespace {

// A description that keeps asking for more room, or for an absurd amount, is
// treated as unreadable instead of growing without end.
constexpr int kMaxDescriptionRetries = 8;
constexpr std::uint32_t kMaxDescriptionSize = 64 * 1024;

constexpr std::uint32_t kDescriptorTypeDevice = 1;
constexpr std::uint32_t kDescriptorTypeConfiguration = 2;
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

// Reads the device's description with the grow-and-retry pattern of the
// registry: each time the platform reports more room is needed, a zero-filled
// buffer of twice that size is offered with the reported size, so a zero always
// follows the text. True when the description equals BootloaderId.
bool DescriptionMatches(DevicePlatform& platform, DeviceListToken list, std::uint32_t index) {
  ZeroedBuffer buffer;
  std::uint32_t offered = 0;
  std::uint32_t required = 0;
  DescriptionRead read = platform.ReadDescription(list, index, nullptr, 0, &required);
  for (int retry = 0; read == DescriptionRead::kBufferTooSmall; ++retry) {
    if (retry == kMaxDescriptionRetries || required == 0 || required > kMaxDescriptionSize) {
      return false;
    }
    buffer = ZeroedBuffer(2 * static_cast<std::size_t>(required));
    if (!buffer) return false;
    offered = required;
    read = platform.ReadDescription(list, index, reinterpret_cast<char*>(buffer.data()), offered,
                                    &required);
  }
  if (read != DescriptionRead::kOk || !buffer) return false;
  const std::size_t idLength = sizeof(BootloaderId) - 1;
  const auto* text = reinterpret_cast<const char*>(buffer.data());
  return strnlen(text, buffer.size()) == idLength && std::memcmp(text, BootloaderId, idLength) == 0;
}

void PutLe32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value & 0xFF);
  out[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
  out[2] = static_cast<std::uint8_t>((value >> 16) & 0xFF);
  out[3] = static_cast<std::uint8_t>((value >> 24) & 0xFF);
}

bool GetDescriptor(DevicePlatform& platform, DeviceHandle handle, std::uint32_t type,
                   std::uint8_t* buffer, std::uint32_t capacity) {
  std::uint8_t in[4];
  PutLe32(in, type);
  // A short reply must not leave an earlier reply's bytes to be read as this one's.
  std::memset(buffer, 0, kDescriptorBufferSize);
  return platform.SendRequest(handle, IoctlGetDescriptor, in, sizeof in, buffer, capacity, nullptr);
}

}  // namespace

DeviceHandle OpenInterfacePath(DeviceListToken list, InterfaceToken iface) {
  DevicePlatform& platform = ActivePlatform();
  const std::uint32_t size = platform.InterfaceDetailSize(list, iface);
  if (size == 0) return kInvalidDeviceHandle;
  ZeroedBuffer record(size);
  if (!record) return kInvalidDeviceHandle;
  const char* path = platform.FetchInterfaceDetail(list, iface, record.data(), size);
  if (path == nullptr) return kInvalidDeviceHandle;
  return platform.OpenPath(path);
}

DeviceHandle FindBootloader() {
  DevicePlatform& platform = ActivePlatform();
  ScopedDeviceList list(platform, BootloaderInterfaceClass);
  if (!list) return kInvalidDeviceHandle;
  for (std::uint32_t i = 0; platform.DeviceAt(list.get(), i); ++i) {
    if (!DescriptionMatches(platform, list.get(), i)) continue;
    InterfaceToken iface = 0;
    if (!platform.InterfaceAt(list.get(), BootloaderInterfaceClass, i, &iface)) continue;
    const DeviceHandle handle = OpenInterfacePath(list.get(), iface);
    if (handle != kInvalidDeviceHandle) return handle;
  }
  return kInvalidDeviceHandle;
}

std::uint16_t OpenBootloader(DeviceHandle& handle) {
  DevicePlatform& platform = ActivePlatform();
  ScopedDevice device(platform, FindBootloader());
  if (device.get() == kInvalidDeviceHandle) return kOpenNotFound;

  std::uint8_t descriptors[kDescriptorBufferSize] = {};

  const std::uint8_t prepare[2] = {0x00, 0x01};
  if (!platform.SendRequest(device.get(), IoctlOpenPrepare, prepare, sizeof prepare, descriptors, 2,
                            nullptr)) {
    return kOpenPrepareFailed;
  }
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
  if (!platform.SendRequest(device.get(), IoctlOpenFinish, nullptr, 0, nullptr, 0, nullptr)) {
    return kOpenFinishFailed;
  }
  handle = device.release();
  return kOpenOk;
}

void CloseDevice(DeviceHandle handle) {
  if (handle != kInvalidDeviceHandle) ActivePlatform().Close(handle);
}
