/*
 * Walks the candidates discovery reports and turns each bootloader, or device that might be one,
 * into a list entry. Identities are read one device at a time, and each handle is closed before
 * the next device is opened. A failure stays with its own entry, so the walk goes on to the
 * remaining devices.
 */
#include "jobs/ListJob.h"

#include "bootloader/Bootloader.h"
#include "transport/Discovery.h"

namespace {

ListProblem ProblemOf(OpenFailure failure) {
  switch (failure) {
    case OpenFailure::kAccessDenied:
      return ListProblem::kAccessDenied;
    case OpenFailure::kBusy:
      return ListProblem::kBusy;
    case OpenFailure::kAbsent:
      return ListProblem::kGone;
    case OpenFailure::kOther:
      return ListProblem::kOther;
    case OpenFailure::kNone:
      break;
  }
  // kNone lands here too: the open sequence failed although no open failure was recorded, so the
  // device counts as not replying.
  return ListProblem::kNoReply;
}

// Opens the device, reads its identity record, closes it again.
void ReadIdentity(ListedDevice& device) {
  DeviceHandle handle = kInvalidDeviceHandle;
  OpenFailure failure = OpenFailure::kNone;
  if (OpenBootloaderAt(device.path, handle, &failure) != 0) {
    device.problem = ProblemOf(failure);
    return;
  }
  DeviceDetailsRecord record{};
  if (ReadIdentityRecord(handle, record) == kIdentityRead) {
    device.details = ParseDeviceDetails(record);
  } else {
    device.problem = ListProblem::kNoReply;
  }
  CloseDevice(handle);
}

}  // namespace

std::vector<ListedDevice> ListBootloaderDevices(const std::string& onlyPath) {
  std::vector<ListedDevice> listed;
  const std::optional<std::vector<DeviceCandidate>> candidates = ListDeviceCandidates();
  // A failed enumeration gives the same empty list as a bus with no bootloader on it.
  if (!candidates) return listed;
  for (const DeviceCandidate& candidate : *candidates) {
    // A device whose description could not be read for want of an open may
    // be a bootloader: it is listed with the reason.
    const bool unopened = !candidate.description && !candidate.path.empty() &&
                          candidate.descriptionFailure != OpenFailure::kNone;
    if (!IsBootloaderCandidate(candidate) && !unopened) continue;
    ListedDevice device;
    device.path = candidate.path;
    // Tested before onlyPath, so a device that could not be described keeps its open failure even
    // when another path was asked for.
    if (unopened) {
      device.problem = ProblemOf(candidate.descriptionFailure);
    } else if (!onlyPath.empty() && candidate.path != onlyPath) {
      device.problem = ListProblem::kNotLookedAt;
    } else {
      ReadIdentity(device);
    }
    listed.push_back(std::move(device));
  }
  return listed;
}
