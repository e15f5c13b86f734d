#include "platform/NoDevicePlatform.h"

namespace {
// Any non-zero token: the empty list needs no state of its own.
constexpr DeviceListToken kEmptyList = 1;
}  // namespace

DeviceListToken NoDevicePlatform::ListDevices(const InterfaceClassId&) {
  return kEmptyList;
}
bool NoDevicePlatform::DeviceAt(DeviceListToken, std::uint32_t) {
  return false;
}
DescriptionRead NoDevicePlatform::ReadDescription(DeviceListToken, std::uint32_t, char*,
                                                  std::uint32_t, std::uint32_t*) {
  return DescriptionRead::kFailed;
}
bool NoDevicePlatform::InterfaceAt(DeviceListToken, const InterfaceClassId&, std::uint32_t,
                                   InterfaceToken*) {
  return false;
}
std::uint32_t NoDevicePlatform::InterfaceDetailSize(DeviceListToken, InterfaceToken) {
  return 0;
}
const char* NoDevicePlatform::FetchInterfaceDetail(DeviceListToken, InterfaceToken, void*,
                                                   std::uint32_t) {
  return nullptr;
}
void NoDevicePlatform::ReleaseList(DeviceListToken) {}
DeviceHandle NoDevicePlatform::OpenPath(const char*) {
  return kInvalidDeviceHandle;
}
bool NoDevicePlatform::SendRequest(DeviceHandle, std::uint32_t, const void*, std::uint32_t, void*,
                                   std::uint32_t, std::uint32_t*) {
  return false;
}
void NoDevicePlatform::Close(DeviceHandle) {}
CompletionToken NoDevicePlatform::CreateCompletion() {
  return kNoCompletion;
}
SubmitResult NoDevicePlatform::Submit(DeviceHandle, CompletionToken, std::uint32_t, const void*,
                                      std::uint32_t, void*, std::uint32_t) {
  return SubmitResult::kRefused;
}
WaitResult NoDevicePlatform::Wait(CompletionToken, std::uint32_t) {
  return WaitResult::kFailed;
}
CompletionState NoDevicePlatform::ReadCompletion(DeviceHandle, CompletionToken, std::uint32_t*) {
  return CompletionState::kFailed;
}
void NoDevicePlatform::CancelAndWait(DeviceHandle, CompletionToken) {}
void NoDevicePlatform::ReleaseCompletion(CompletionToken) {}
