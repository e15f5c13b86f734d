// The shipped udev rule names the bootloader as discovery does, and grants
// access to the seated user only.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/libusb/LibusbPlatform.h"
#include "transport/Discovery.h"

namespace {

std::string RuleText() {
  // Built by appending: g++ 12 warns (-Warray-bounds, a false positive) on
  // "string&& + literal".
  std::string path = VELA_SOURCE_DIR;
  path += "/udev/";
  path += LibusbPlatform::kUdevRuleName;
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The lines udev acts on: neither comments nor blank lines.
std::string RuleLines() {
  std::istringstream in(RuleText());
  std::string line, rules;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') rules += line + "\n";
  }
  return rules;
}

TEST(UdevRuleTest, MatchesTheBootloaderByItsExactProductString) {
  const std::string rules = RuleLines();
  ASSERT_FALSE(rules.empty());
  EXPECT_NE(rules.find("ATTR{product}==\"" + std::string(BootloaderId) + "\""), std::string::npos)
      << rules;
  EXPECT_NE(rules.find("SUBSYSTEM==\"usb\""), std::string::npos);
}

TEST(UdevRuleTest, GrantsTheSeatedUserAndNobodyElse) {
  const std::string rules = RuleLines();
  EXPECT_NE(rules.find("TAG+=\"uaccess\""), std::string::npos) << rules;
  EXPECT_EQ(rules.find("MODE"), std::string::npos) << rules;
  EXPECT_EQ(rules.find("GROUP"), std::string::npos) << rules;
  EXPECT_EQ(rules.find("OWNER"), std::string::npos) << rules;
}

}  // namespace
