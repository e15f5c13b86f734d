/*
 * Answers the whole device interface without any state or hardware: a search ends at an empty
 * list, and no handle or completion token is handed out, so the calls that take one refuse, fail
 * or do nothing.
 */
#include "platform/NoDevicePlatform.h"

std::optional<std::vector<DeviceCandidate>> NoDevicePlatform::ListCandidates(
    const InterfaceClassId&) {
  // An engaged optional holding an empty vector says the bus was listed and nothing is present;
  // nullopt would mean no list could be had.
  return std::vector<DeviceCandidate>{};
}
OpenResult NoDevicePlatform::OpenPath(const std::string&) {
  return {kInvalidDeviceHandle, OpenFailure::kAbsent};
}
bool NoDevicePlatform::SendRequest(DeviceHandle, const OpenTimeRequest&) {
  return false;
}
void NoDevicePlatform::Close(DeviceHandle) {}
CompletionToken NoDevicePlatform::CreateCompletion() {
  return kNoCompletion;
}
SubmitResult NoDevicePlatform::Submit(DeviceHandle, CompletionToken, const TransferRequest&) {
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
