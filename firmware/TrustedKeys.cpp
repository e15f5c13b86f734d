/*
 * Collects public keys from folders and named files. Each path goes through Add, which appends
 * either a key or a problem line, so one bad file does not stop the others.
 */
#include "firmware/TrustedKeys.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "firmware/FileBytes.h"

namespace {

constexpr std::uint64_t kKeyFileMax = 4096;

void Add(TrustedKeys& trusted, const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!ReadFileBytes(path, kKeyFileMax, bytes, error)) {
    trusted.problems.push_back(path + ": " + error);
    return;
  }
  const std::string text(bytes.begin(), bytes.end());
  const std::optional<MinisignPublicKey> key = ParseMinisignPublicKey(text, error);
  if (!key) {
    trusted.problems.push_back(path + ": " + error);
    return;
  }
  trusted.keys.push_back(*key);
}

}  // namespace

TrustedKeys LoadTrustedKeys(const std::vector<std::string>& folders,
                            const std::vector<std::string>& files) {
  TrustedKeys trusted;
  for (const std::string& folder : folders) {
    std::error_code ec;
    std::vector<std::string> found;
    // With ec, a folder that cannot be opened gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      if (entry.path().extension() == ".pub") found.push_back(entry.path().string());
    }
    // Directory order is unspecified; sorting fixes the order of keys, and CheckPackage takes the
    // first with a matching id.
    std::sort(found.begin(), found.end());
    for (const std::string& path : found) Add(trusted, path);
  }
  for (const std::string& file : files) Add(trusted, file);
  return trusted;
}
