// The program entry's guard and the working folder the start-up computes.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/ProgramEntry.h"
#include "app/common/WorkingFolder.h"

#include "tests/support/ParamNames.h"

namespace {
using param_names::PrintTo;

struct GuardCase {
  const char* name;
  std::function<void()> steps;
  std::optional<QString> shown;  // nullopt: no box
};

class EntryGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(EntryGuard, ShowsWhatLeavesTheStepsAndReturnsZero) {
  std::optional<QString> shown;
  int boxes = 0;
  const int rc = RunGuarded(GetParam().steps, [&](const QString& message) {
    shown = message;
    ++boxes;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(shown, GetParam().shown);
  EXPECT_EQ(boxes, GetParam().shown ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryGuard,
    ::testing::Values(GuardCase{"NoException", [] {}, std::nullopt},
                      GuardCase{"StdException", [] { throw std::runtime_error("window lost"); },
                                QString("window lost")},
                      GuardCase{"OtherException", [] { throw 7; }, QString()}),
    [](const auto& info) { return std::string(info.param.name); });

struct FolderCase {
  const char* name;
  std::optional<std::string> current;
  std::string expected;
};

class WorkingFolderTable : public ::testing::TestWithParam<FolderCase> {};

TEST_P(WorkingFolderTable, AppendsTheSeparatorAlways) {
  EXPECT_EQ(ComposeWorkingFolder(GetParam().current), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkingFolderTable,
    ::testing::Values(FolderCase{"Folder", std::string("/home/user/fw"), "/home/user/fw/"},
                      FolderCase{"Root", std::string("/"), "//"},
                      FolderCase{"EndsInSeparator", std::string("/srv/"), "/srv//"},
                      FolderCase{"NoFolder", std::nullopt, "./"}),
    [](const auto& info) { return std::string(info.param.name); });

// Restores the current folder when a test has changed it.
class CurrentFolderTest : public ::testing::Test {
 protected:
  CurrentFolderTest() : previous_(std::filesystem::current_path()) {
    base_ =
        std::filesystem::temp_directory_path() / ("vela-app-folder-" + std::to_string(::getpid()));
    std::filesystem::create_directories(base_);
  }
  ~CurrentFolderTest() override {
    std::filesystem::current_path(previous_);
    std::error_code error;
    std::filesystem::remove_all(base_, error);
  }
  std::filesystem::path previous_;
  std::filesystem::path base_;
};

TEST_F(CurrentFolderTest, IsTheCurrentFolderFollowedByTheSeparator) {
  std::filesystem::current_path(base_);
  EXPECT_EQ(CurrentWorkingFolder(), std::filesystem::current_path().string() + "/");
}

TEST_F(CurrentFolderTest, AFolderBeyondTheBufferBecomesTheRelativeCurrentFolder) {
  const std::string part(60, 'd');
  std::filesystem::path deep = base_;
  for (int i = 0; i < 5; ++i) deep /= part;
  std::filesystem::create_directories(deep);
  std::filesystem::current_path(deep);
  ASSERT_GE(std::filesystem::current_path().string().size(), kWorkingFolderBufferSize);
  EXPECT_EQ(CurrentWorkingFolder(), "./");
}

TEST_F(CurrentFolderTest, AFolderThatJustFitsIsKept) {
  // 259 characters and the terminator fill the buffer exactly.
  const std::size_t baseLength = std::filesystem::canonical(base_).string().size();
  ASSERT_LT(baseLength + 2, kWorkingFolderBufferSize - 1);
  std::filesystem::path folder = std::filesystem::canonical(base_);
  std::size_t length = baseLength;
  while (length < kWorkingFolderBufferSize - 1) {
    const std::size_t room = kWorkingFolderBufferSize - 1 - length - 1;  // minus the '/'
    const std::size_t take = std::min<std::size_t>(room, 100);
    ASSERT_GT(take, 0u);
    folder /= std::string(take, 'f');
    length += take + 1;
  }
  ASSERT_EQ(folder.string().size(), kWorkingFolderBufferSize - 1);
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  EXPECT_EQ(CurrentWorkingFolder(), folder.string() + "/");
}

}  // namespace
