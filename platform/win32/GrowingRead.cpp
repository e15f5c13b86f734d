#include "platform/win32/GrowingRead.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// A text that keeps asking for more room, or for an absurd amount, is treated
// as unreadable instead of growing without end.
constexpr int kMaxRetries = 8;
constexpr std::uint32_t kMaxTextSize = 64 * 1024;

}  // namespace

std::optional<std::string> ReadGrowing(const RegistryReader& read) {
  std::unique_ptr<char[]> buffer;
  std::size_t bufferSize = 0;
  std::uint32_t required = 0;
  RegistryRead result = read(nullptr, 0, &required);
  for (int retry = 0; result == RegistryRead::kBufferTooSmall; ++retry) {
    if (retry == kMaxRetries || required == 0 || required > kMaxTextSize) return std::nullopt;
    bufferSize = 2 * static_cast<std::size_t>(required);
    buffer.reset(new (std::nothrow) char[bufferSize]());
    if (!buffer) return std::nullopt;
    result = read(buffer.get(), required, &required);
  }
  if (result != RegistryRead::kOk || !buffer) return std::nullopt;
  return std::string(buffer.get(), strnlen(buffer.get(), bufferSize));
}
