// A write of the settings file killed (SIGKILL) at each system call it makes:
// the file is then always the old one or the new one, never a mix, and the next
// write leaves no temporary file behind. strace stops the writer on entry to
// the N-th call of one kind and kills it there, so every point is reached in
// turn and every run is repeatable.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/settings/TempFolder.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ParamNames.h"

namespace {

using param_names::PrintTo;

// The file before the write (or none), after it, and after the next write,
// which sets Top=77 on whichever of the two it finds. The write sets Left and
// Top together, as the window's shutdown does: a kill never pairs one new value
// with the other's old one.
struct Contents {
  std::optional<std::string> old;
  std::string written;
  std::string nextOnOld;
  std::string nextOnWritten;
};
const Contents kOnExisting{"[StartUp]\nLeft=100\nTop=100\n", "[StartUp]\nLeft=-1200\nTop=300\n",
                           "[StartUp]\nLeft=100\nTop=77\n", "[StartUp]\nLeft=-1200\nTop=77\n"};
const Contents kOnMissing{std::nullopt, "[StartUp]\nLeft=-1200\nTop=300\n", "[StartUp]\nTop=77\n",
                          "[StartUp]\nLeft=-1200\nTop=77\n"};

struct CrashCase {
  const char* name;
  const char* syscall;     // where the writer is killed
  bool fileExists;         // an old file is there, or the write creates it
  bool staleTemp = false;  // an earlier killed write left its temporary file
};

// The temporary file a writer that is gone left beside path.
void LeaveStaleTemporary(const std::string& path) {
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  WriteFileBytes(path + "." + std::to_string(gone) + ".0.tmp", "[StartUp]\nLeft=5\n");
}

class SettingsCrashTest : public ::testing::TestWithParam<CrashCase> {
 protected:
  static std::string Strace() {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
      const std::string path = std::string(dir) + "/strace";
      if (std::filesystem::exists(path)) return path;
    }
    return {};
  }

  // The writer, killed on entry to the when-th call of syscall. True when it
  // was killed, false when it ran to its end first.
  bool WriteKilledAt(const std::string& path, const char* syscall, int when) {
    const std::string inject = std::string(syscall) + ":signal=KILL:when=" + std::to_string(when);
    // LeakSanitizer cannot run under a tracer; the writer's leaks are checked
    // where it runs untraced (the next write below).
    const char* asan = std::getenv("ASAN_OPTIONS");
    ChildOptions options;
    options.env = {std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                   ":detect_leaks=0"};
    const ChildResult r = RunChild(
        Strace(),
        {"-f", "-qq", "-o", "/dev/null", "-e", std::string("trace=") + syscall, "-e",
         "inject=" + inject, "--", VELA_WRITE_CHILD_PATH, path, "Left", "-1200", "Top", "300"},
        options);
    if (r.status != -1) {
      EXPECT_EQ(r.status, 0) << "the writer failed without being killed: " << r.err;
    }
    return r.status == -1;
  }

  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Folder())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  TempFolder folder_;
};

TEST_P(SettingsCrashTest, TheFileIsOldOrNewAtEveryPointAndTheNextWriteLeavesNoTemporaryFile) {
  const CrashCase& c = GetParam();
  ASSERT_FALSE(Strace().empty()) << "strace is missing (scripts/install-deps.sh installs it)";
  const std::string path = folder_.PathOf("VelaManager.ini");
  const Contents& want = c.fileExists ? kOnExisting : kOnMissing;
  int killedRuns = 0;
  // Far more calls than a write makes; the loop ends when the writer gets through.
  for (int when = 1; when < 1000; ++when) {
    std::filesystem::remove_all(folder_.Folder());
    std::filesystem::create_directories(folder_.Folder());
    if (want.old) WriteFileBytes(path, *want.old);
    if (c.staleTemp) LeaveStaleTemporary(path);
    const bool killed = WriteKilledAt(path, c.syscall, when);
    const std::optional<std::string> now = ReadFileBytes(path);
    if (!killed) {
      EXPECT_EQ(now, want.written) << "after a write that ran to its end";
      break;
    }
    ++killedRuns;
    const bool written = now == want.written;
    EXPECT_TRUE(written || now == want.old)
        << "killed at " << c.syscall << " #" << when << ": " << now.value_or("<no file>");

    // The next write, not interrupted, cleans up after the killed one.
    const ChildResult next = RunChild(VELA_WRITE_CHILD_PATH, {path, "Top", "77"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(ReadFileBytes(path), written ? want.nextOnWritten : want.nextOnOld)
        << "killed at " << c.syscall << " #" << when;
    const std::vector<std::string> left = FolderEntries();
    if (left != std::vector<std::string>{"VelaManager.ini"}) {
      std::string names;
      for (const std::string& n : left) names += " " + n;
      ADD_FAILURE() << "killed at " << c.syscall << " #" << when
                    << ", left after the next write:" << names;
    }
  }
  EXPECT_GT(killedRuns, 0) << "the writer never made a " << c.syscall << " call";
}

// "Old or new" cannot see a missing flush: the rename alone leaves the new name
// pointing at data that a power cut may lose. The temporary copy must be
// flushed (fsync of its own descriptor) before it is renamed into place.
TEST(SettingsWriteOrder, TheCopyIsFlushedBeforeItIsRenamed) {
  const std::string strace = "/usr/bin/strace";
  ASSERT_TRUE(std::filesystem::exists(strace)) << "strace is missing (scripts/install-deps.sh)";
  TempFolder folder;
  const std::string path = folder.PathOf("VelaManager.ini");
  WriteFileBytes(path, "[StartUp]\nLeft=100\nTop=100\n");
  const std::string trace = folder.PathOf("trace.txt");
  // LeakSanitizer cannot run under a tracer (as above).
  const char* asan = std::getenv("ASAN_OPTIONS");
  ChildOptions options;
  options.env = {std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":detect_leaks=0"};
  const ChildResult r = RunChild(
      strace,
      {"-f", "-qq", "-y", "-o", trace, "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
       "--", VELA_WRITE_CHILD_PATH, path, "Left", "-1200", "Top", "300"},
      options);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string calls = ReadFileBytes(trace).value_or("");
  // rename("…/VelaManager.ini.<pid>.<n>.tmp", "…/VelaManager.ini") = 0
  const std::size_t renamed = calls.find("rename");
  ASSERT_NE(renamed, std::string::npos) << calls;
  const std::size_t tempStart = calls.find('"', renamed) + 1;
  const std::string temp = calls.substr(tempStart, calls.find('"', tempStart) - tempStart);
  ASSERT_NE(temp.find(".tmp"), std::string::npos) << calls;
  const std::size_t flushed = calls.find("sync(");
  bool copyFlushed = false;
  for (std::size_t at = flushed; at != std::string::npos && at < renamed;
       at = calls.find("sync(", at + 1)) {
    const std::size_t lineEnd = calls.find('\n', at);
    if (calls.substr(at, lineEnd - at).find("<" + temp + ">") != std::string::npos) {
      copyFlushed = true;
    }
  }
  EXPECT_TRUE(copyFlushed) << "no fsync of " << temp << " before its rename:\n" << calls;
  EXPECT_EQ(ReadFileBytes(path), "[StartUp]\nLeft=-1200\nTop=300\n");
}

INSTANTIATE_TEST_SUITE_P(
    EverySystemCall, SettingsCrashTest,
    ::testing::Values(CrashCase{"OpenExisting", "openat", true},
                      CrashCase{"OpenNew", "openat", false},
                      CrashCase{"WriteExisting", "write", true},
                      CrashCase{"WriteNew", "write", false}, CrashCase{"Fchmod", "fchmod", true},
                      CrashCase{"Fsync", "fsync", true}, CrashCase{"FsyncNew", "fsync", false},
                      CrashCase{"Close", "close", true}, CrashCase{"Rename", "rename", true},
                      CrashCase{"RenameNew", "rename", false},
                      CrashCase{"ReadFolder", "getdents64", true, true},
                      CrashCase{"RemoveStale", "unlinkat", true, true},
                      CrashCase{"RemoveStaleNew", "unlinkat", false, true}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

}  // namespace
