// Where the window's settings file goes: the rule alone (a table), then the
// rule over real folders, and the platform's user folders it stands on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "app/common/SettingsLocation.h"
#include "platform/HostServices.h"
#include "platform/UserFolders.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

// Tests the choice of the settings file's place in two layers. The table feeds plain facts to
// ChooseSettingsPlace and touches no disk, while the fixtures build real folders and run the
// probes and SettingsFileFor over them. Each fixture test works in its own temporary root, removed
// afterwards. The tests of the user folder depend on the platform: on Windows they read APPDATA,
// elsewhere they change XDG_CONFIG_HOME and HOME and put them back.
struct PlaceCase {
  const char* name;
  SettingsPlaceFacts facts;
  SettingsPlace expected;
};

// GoogleTest finds this overload by the argument's type and prints the case name in place of the
// raw bytes of the struct.
void PrintTo(const PlaceCase& c, std::ostream* os) {
  *os << c.name;
}

// Facts: install folder, file there, file writable, user folder.
const PlaceCase kPlaceCases[] = {
    {"UsersOwnFolder", {false, false, true, "U/"}, SettingsPlace::kWorkingFolder},
    {"UsersOwnFolderWithItsFile", {false, true, true, "U/"}, SettingsPlace::kWorkingFolder},
    {"InstallFolderEvenIfWritable", {true, false, true, "U/"}, SettingsPlace::kUserFolder},
    {"InstallFolderNotWritable", {true, false, false, "U/"}, SettingsPlace::kUserFolder},
    {"PortableCopysFileInItsOwnFolder", {true, true, true, "U/"}, SettingsPlace::kWorkingFolder},
    {"InstallFolderWithAFileNotWritable", {true, true, false, "U/"}, SettingsPlace::kUserFolder},
    {"FolderNotWritable", {false, false, false, "U/"}, SettingsPlace::kUserFolder},
    {"FileThereNotWritable", {false, true, false, "U/"}, SettingsPlace::kUserFolder},
    {"NoUserFolderInstall", {true, false, true, ""}, SettingsPlace::kWorkingFolder},
    {"NoUserFolderNotWritable", {false, false, false, ""}, SettingsPlace::kWorkingFolder},
};

class SettingsPlaceTable : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(SettingsPlaceTable, FollowsTheRule) {
  EXPECT_EQ(ChooseSettingsPlace(GetParam().facts), GetParam().expected);
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsPlaceTable, ::testing::ValuesIn(kPlaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A fresh folder, removed with its contents; its paths end in the separator.
class Folders : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Test name and process id together keep tests that run at the same time out of each other's
    // folder.
    root_ = fs::temp_directory_path() / (std::string("vela-settings-") + info->name() + "-" +
                                         std::to_string(CurrentProcessId()));
    // Clears what an interrupted run with the same process id may have left behind.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    fs::remove_all(root_, ignored);
  }
  // Only builds the path; Make also creates the folder. Tests use this one to name folders that
  // must not exist.
  std::string Folder(const std::string& relative = "") const {
    // The empty case is kept apart because joining a path with an empty one already adds a
    // separator, and the next line would then add a second.
    fs::path p = relative.empty() ? root_ : root_ / relative;
    return p.make_preferred().string() + FolderSeparator();
  }
  std::string Make(const std::string& relative) const {
    fs::create_directories(root_ / relative);
    return Folder(relative);
  }

  fs::path root_;
};

TEST_F(Folders, InstallFolderIsTheProgramsFolderOrTheOneAboveItsBin) {
  const std::string bin = Make("app/bin");
  const std::string tools = Make("tools");
  Make("app/other");
  // The program's folder itself counts, whatever its name is.
  EXPECT_TRUE(IsInstallFolder(bin, bin));
  EXPECT_TRUE(IsInstallFolder(Folder("app"), bin));
  // Spelt another way: the separator twice (a drive's root gives that).
  EXPECT_TRUE(IsInstallFolder(Folder("app") + FolderSeparator(), bin));
  EXPECT_FALSE(IsInstallFolder(Folder("app/other"), bin));
  EXPECT_FALSE(IsInstallFolder(Folder(), bin));    // two levels up is the user's
  EXPECT_FALSE(IsInstallFolder(Folder(), tools));  // above a folder not named bin
  // An empty program folder matches nothing.
  EXPECT_FALSE(IsInstallFolder(bin, ""));
  // The names fit the bin rule, but neither folder exists, so the answer is no.
  EXPECT_FALSE(IsInstallFolder(Folder("missing"), Folder("missing/bin")));
}

TEST_F(Folders, FileCanBeWrittenInAFolderThatTakesFiles) {
  EXPECT_TRUE(FileCanBeWritten(Folder() + "VelaManager.ini"));
  // The question must have no side effect: a file left by the probe would look like a portable
  // copy's settings on the next start.
  EXPECT_FALSE(fs::exists(Folder() + "VelaManager.ini")) << "the probe made the file";
  EXPECT_TRUE(fs::is_empty(root_)) << "the probe left a file";
  EXPECT_FALSE(FileCanBeWritten(Folder("missing") + "VelaManager.ini"));
  EXPECT_FALSE(FileExists(Folder() + "VelaManager.ini"));
  Make("VelaManager.ini");  // a folder where the file should be
  // FileExists is true for a folder of that name too, so only the write probe tells that it cannot
  // serve as the settings file.
  EXPECT_TRUE(FileExists(Folder() + "VelaManager.ini"));
  EXPECT_FALSE(FileCanBeWritten(Folder() + "VelaManager.ini"));
}

#if defined(_WIN32)
TEST_F(Folders, ReadOnlyFileCannotBeWritten) {
  const std::string file = Folder() + "VelaManager.ini";
  // The unnamed stream closes at the end of the statement, so the content is on disk before the
  // probe looks at it.
  std::ofstream(file) << "[StartUp]\r\nLeft=5\r\n";
  EXPECT_TRUE(FileCanBeWritten(file));
  ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(FileCanBeWritten(file));
  // The attribute is taken off again before TearDown removes the folder.
  SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Folders, SameFolderIgnoresTheCaseOfTheSpelling) {
  const std::string folder = Make("Mixed");
  std::string upper = folder;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(SameFolder(folder, upper));
}

TEST(UserFolders, UserSettingsFolderIsTheRoamingAppDataFolder) {
  const char* appData = std::getenv("APPDATA");
  ASSERT_NE(appData, nullptr);
  EXPECT_EQ(UserSettingsFolder(), std::string(appData) + "\\Vela Manager\\");
}
#else
// The environment variables the user folder comes from, restored afterwards.
class UserFolderEnvironment : public Folders {
 protected:
  void SetUp() override {
    // The base makes the folder first; TearDown goes the other way round and restores the
    // variables before the folder is removed.
    Folders::SetUp();
    Save("XDG_CONFIG_HOME", savedConfig_);
    Save("HOME", savedHome_);
  }
  void TearDown() override {
    Restore("XDG_CONFIG_HOME", savedConfig_);
    Restore("HOME", savedHome_);
    Folders::TearDown();
  }

 private:
  static void Save(const char* name, std::optional<std::string>& into) {
    // Copies the text, since the pointer from getenv may not outlive a later setenv. A variable
    // that is not set leaves the optional empty, which differs from one set to an empty text.
    if (const char* v = std::getenv(name)) into = v;
  }
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      // A variable that was not set is removed again, not left behind as an empty one.
      unsetenv(name);
    }
  }
  std::optional<std::string> savedConfig_;
  std::optional<std::string> savedHome_;
};

TEST_F(UserFolderEnvironment, UserSettingsFolderFollowsXdgConfigHome) {
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_CONFIG_HOME", "/elsewhere/config", 1);
  EXPECT_EQ(UserSettingsFolder(), "/elsewhere/config/vela-manager/");
  setenv("XDG_CONFIG_HOME", "relative/config", 1);  // to be ignored
  EXPECT_EQ(UserSettingsFolder(), "/home/someone/.config/vela-manager/");
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(UserSettingsFolder(), "/home/someone/.config/vela-manager/");
  unsetenv("HOME");
  // With neither variable there is no user folder, which is the case of the table's rows with an
  // empty last fact.
  EXPECT_EQ(UserSettingsFolder(), "");
}

TEST_F(UserFolderEnvironment, TheProgramsOwnFolderSendsTheFileToTheUserFolder) {
  // Points the user folder into the test's root, so the expected paths are known and the real
  // user's settings play no part.
  setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  const std::string program = ProgramFolder();
  ASSERT_FALSE(program.empty());
  // The program's own folder is an install folder, so the file goes to the user folder. This
  // expects no writable VelaManager.ini beside the test program.
  EXPECT_EQ(SettingsFileFor(program), Folder() + "vela-manager/VelaManager.ini");
  // The root is writable and no install folder, so the file stays there even though it does not
  // exist yet.
  EXPECT_EQ(SettingsFileFor(Folder()), Folder() + "VelaManager.ini");
  // A working folder the file cannot be written in (root may write any folder
  // that exists, so it is one that does not).
  EXPECT_EQ(SettingsFileFor(Folder("missing")), Folder() + "vela-manager/VelaManager.ini");
}
#endif

TEST_F(Folders, ProgramFolderHoldsTheRunningProgram) {
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  // Callers append the file name directly, so the separator at the end is part of the contract.
  EXPECT_EQ(folder.back(), FolderSeparator()[0]);
  EXPECT_TRUE(fs::is_directory(folder));
}

TEST_F(Folders, APortableCopysFileStaysInItsFolder) {
  const std::string working = Make("portable");
  std::ofstream(working + "VelaManager.ini") << "[StartUp]\nLeft=5\n";
  EXPECT_EQ(SettingsFileFor(working), working + "VelaManager.ini");
}

// An unpacked copy started in its own folder (the program's folder) keeps its
// settings beside it once a writable file is there, as an installed copy
// does not.
TEST_F(Folders, AFileBesideTheProgramKeepsTheSettingsThere) {
  const std::string program = ProgramFolder();
  ASSERT_FALSE(program.empty());
  const std::string beside = program + "VelaManager.ini";
  // The test writes this file and deletes it, so one that is there already must not be touched.
  if (FileExists(beside)) GTEST_SKIP() << beside << " is there already";
  { std::ofstream(beside) << "[StartUp]\nLeft=5\n"; }
  const bool writable = FileCanBeWritten(beside);
  // Both answers are taken while the file exists and checked only after its removal. No skip or
  // failure below can then leave it behind, where it would change the result for the program's own
  // folder in other tests.
  const std::string chosen = SettingsFileFor(program);
  std::error_code ignored;
  fs::remove(beside, ignored);
  if (!writable) GTEST_SKIP() << program << " takes no file";
  EXPECT_EQ(chosen, beside);
}

TEST_F(Folders, PrepareSettingsFolderMakesTheMissingFolders) {
  // None of the three levels exists yet, so one call has to make them all. It is given the file's
  // path, not the folder's.
  const std::string file = Folder("a/b/c") + "VelaManager.ini";
  PrepareSettingsFolder(file);
  EXPECT_TRUE(fs::is_directory(Folder("a/b/c")));
  EXPECT_FALSE(fs::exists(file)) << "only the folder is made, not the file";
  PrepareSettingsFolder(file);  // once more, with everything there
  EXPECT_TRUE(fs::is_directory(Folder("a/b/c")));
}

}  // namespace
