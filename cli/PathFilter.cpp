/*
 * Keeps only candidates whose path matches exactly; an absent list stays absent and is not made
 * empty.
 */
#include "cli/PathFilter.h"

#include <algorithm>

std::optional<std::vector<DeviceCandidate>> PathFilter::ListCandidates(
    const InterfaceClassId& cls) {
  std::optional<std::vector<DeviceCandidate>> candidates = Inner().ListCandidates(cls);
  if (candidates) {
    std::erase_if(*candidates, [&](const DeviceCandidate& c) { return c.path != path_; });
  }
  return candidates;
}
