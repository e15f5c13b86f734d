// The registry's grow-and-retry text read, against a registry whose answers a
// test sets: what is asked for, in which order, and what text comes back.
// Portable, so it runs natively and under Wine.

#include "platform/win32/GrowingRead.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/BootloaderDevice.h"

namespace {

// A registry value: reports the size it needs (its terminator included unless
// stored without one) and fails for lack of room whenever less is offered.
struct FakeRegistry {
  explicit FakeRegistry(std::string value, bool terminatedValue = true)
      : text(std::move(value)), terminated(terminatedValue) {}

  std::string text;
  bool terminated = true;
  bool readable = true;
  std::uint32_t growBy = 0;  // reports this much more on every ask (a value that keeps growing)
  std::vector<std::uint32_t> capacities;

  RegistryReader Reader() {
    return [this](char* buffer, std::uint32_t capacity, std::uint32_t* required) {
      capacities.push_back(capacity);
      if (!readable) return RegistryRead::kFailed;
      const auto needed = static_cast<std::uint32_t>(text.size() + (terminated ? 1 : 0)) +
                          growBy * capacities.size();
      *required = needed;
      if (buffer == nullptr || capacity < needed || needed == 0) {
        return RegistryRead::kBufferTooSmall;
      }
      std::memcpy(buffer, text.data(), std::min<std::size_t>(needed, text.size() + 1));
      return RegistryRead::kOk;
    };
  }
};

TEST(GrowingRead, FirstWithNoRoomThenOfferingTheReportedSize) {
  FakeRegistry registry(BootloaderId);
  EXPECT_EQ(ReadGrowing(registry.Reader()), std::optional<std::string>(BootloaderId));
  EXPECT_EQ(registry.capacities, (std::vector<std::uint32_t>{0, 28}));
}

TEST(GrowingRead, AnUnterminatedTextEndsInTheZeroFilledSpareRoom) {
  FakeRegistry registry(BootloaderId, /*terminatedValue=*/false);
  EXPECT_EQ(ReadGrowing(registry.Reader()), std::optional<std::string>(BootloaderId));
  EXPECT_EQ(registry.capacities, (std::vector<std::uint32_t>{0, 27}));
}

TEST(GrowingRead, AnUnterminatedLongerTextKeepsItsLastCharacter) {
  // Built by appending: g++ 12 warns (-Warray-bounds, a false positive) on
  // "string&& + literal".
  std::string longer = BootloaderId;
  longer += ' ';
  FakeRegistry registry(longer, /*terminatedValue=*/false);
  EXPECT_EQ(ReadGrowing(registry.Reader()), std::optional<std::string>(longer));
}

TEST(GrowingRead, AnUnreadableTextIsNone) {
  FakeRegistry registry(BootloaderId);
  registry.readable = false;
  EXPECT_EQ(ReadGrowing(registry.Reader()), std::nullopt);
  EXPECT_EQ(registry.capacities.size(), 1u);
}

TEST(GrowingRead, ATextThatKeepsGrowingIsGivenUp) {
  FakeRegistry registry("x");
  registry.growBy = 10;
  EXPECT_EQ(ReadGrowing(registry.Reader()), std::nullopt);
  EXPECT_EQ(registry.capacities.size(), 9u) << "the first ask and eight retries";
}

TEST(GrowingRead, AnAbsurdSizeIsNotAskedFor) {
  FakeRegistry registry(std::string(70 * 1024, 'x'));
  EXPECT_EQ(ReadGrowing(registry.Reader()), std::nullopt);
  EXPECT_EQ(registry.capacities, (std::vector<std::uint32_t>{0}));
}

TEST(GrowingRead, EveryTextIsAskedForAfresh) {
  FakeRegistry other("Some other device");
  FakeRegistry boot(BootloaderId);
  EXPECT_EQ(ReadGrowing(other.Reader()), std::optional<std::string>("Some other device"));
  EXPECT_EQ(ReadGrowing(boot.Reader()), std::optional<std::string>(BootloaderId));
  EXPECT_EQ(other.capacities, (std::vector<std::uint32_t>{0, 18}));
  EXPECT_EQ(boot.capacities, (std::vector<std::uint32_t>{0, 28}));
}

}  // namespace
