#include "firmware/TrustedKeys.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "firmware/FileBytes.h"

namespace {

constexpr std::uint64_t kKeyFileMax = 4096;

std::string SharedIdProblem(const std::string& file, const MinisignPublicKey& key,
                            const std::string& other) {
  return file + ": its key id " + KeyIdText(key.id) + " is also that of another key, in " + other;
}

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
  trusted.files.push_back(path);
}

bool SameKey(const MinisignPublicKey& a, const MinisignPublicKey& b) {
  return a.id == b.id && a.key == b.key;
}

// Leaves out every key whose id another, different key of the set has.
void LeaveOutSharedIds(TrustedKeys& trusted) {
  TrustedKeys kept;
  kept.problems = std::move(trusted.problems);
  for (std::size_t i = 0; i < trusted.keys.size(); ++i) {
    const MinisignPublicKey& key = trusted.keys[i];
    std::optional<std::size_t> other;
    bool repeated = false;
    for (std::size_t j = 0; j < trusted.keys.size(); ++j) {
      if (j == i || trusted.keys[j].id != key.id) continue;
      if (!SameKey(trusted.keys[j], key)) {
        if (!other) other = j;
      } else if (j < i) {
        repeated = true;
      }
    }
    if (other) {
      kept.problems.push_back(SharedIdProblem(trusted.files[i], key, trusted.files[*other]));
    } else if (!repeated) {
      kept.keys.push_back(key);
      kept.files.push_back(trusted.files[i]);
    }
  }
  trusted = std::move(kept);
}

}  // namespace

TrustedKeys LoadTrustedKeys(const std::vector<std::string>& folders,
                            const std::vector<std::string>& files) {
  TrustedKeys trusted;
  for (const std::string& folder : folders) {
    std::error_code ec;
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      if (entry.path().extension() == ".pub") found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    for (const std::string& path : found) Add(trusted, path);
  }
  for (const std::string& file : files) Add(trusted, file);
  LeaveOutSharedIds(trusted);
  return trusted;
}

void AddTrustedKeys(TrustedKeys& into, TrustedKeys& more) {
  for (std::size_t i = 0; i < more.keys.size(); ++i) {
    const MinisignPublicKey& key = more.keys[i];
    const auto same = std::find_if(into.keys.begin(), into.keys.end(),
                                   [&](const MinisignPublicKey& k) { return k.id == key.id; });
    if (same == into.keys.end()) {
      into.keys.push_back(key);
      into.files.push_back(more.files[i]);
    } else if (!SameKey(*same, key)) {
      const std::size_t at = static_cast<std::size_t>(same - into.keys.begin());
      more.problems.push_back(SharedIdProblem(more.files[i], key, into.files[at]));
    }
  }
}
