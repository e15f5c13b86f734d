// Which paths a recording is read from and written to: only a stored file is
// read (a named pipe must not hold the program waiting for a writer); only a
// missing or empty file, an earlier recording or a character device is written
// over (an image named by mistake must survive, a named pipe must not hold the
// program waiting for a reader).

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "platform/BootloaderDevice.h"
#include "recording/RecordingFormat.h"
#include "recording/RecordingPlatform.h"
#include "recording/RecordingReader.h"
#include "sim/SimPlatform.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/ParamNames.h"
#include "tests/support/TextFile.h"
#include "tests/support/VirtualClock.h"

namespace {

using param_names::PrintTo;

RecordingPlatform::Options Header() {
  RecordingPlatform::Options options;
  options.header.program = "tests";
  options.header.programVersion = "0";
  return options;
}

class RecordingFiles : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return images_.Path(name).string(); }

  // Runs call, which must come back within a few seconds. If it hangs on the
  // named pipe at fifo, the pipe is opened from here so that it returns, and
  // the test fails.
  void ReturnsPromptly(const std::function<void()>& call, const std::string& fifo) {
    std::packaged_task<void()> task(call);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    const bool returned = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
#ifndef _WIN32
    if (!returned) {
      // Read and write at once: frees a writer waiting for a reader and the reverse.
      const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
      runner.join();
      if (fd >= 0) ::close(fd);
    }
#endif
    if (runner.joinable()) runner.join();
    EXPECT_TRUE(returned) << "waited on the named pipe " << fifo;
  }

  VirtualClock clock_;
  ScopedActiveClock activeClock_{clock_};
  ImageFolder images_;
};

struct Existing {
  const char* name;
  std::string content;  // what the file holds before the recording starts
  bool overwritten;
};

class ExistingFile : public RecordingFiles, public ::testing::WithParamInterface<Existing> {};

TEST_P(ExistingFile, IsOverwrittenOnlyWhenEmptyOrARecording) {
  const Existing& c = GetParam();
  const std::string path = File("r.jsonl");
  std::ofstream(path, std::ios::binary) << c.content;
  std::unique_ptr<SimPlatform> sim = SimPlatform::MakeDemo(clock_);
  {
    RecordingPlatform recorder(*sim, path, Header());
    EXPECT_EQ(recorder.Started(), c.overwritten) << recorder.Problem();
    if (!c.overwritten) {
      EXPECT_EQ(recorder.Problem(),
                "exists and is not a recording; it was left as it is and nothing was recorded");
    }
    recorder.ListCandidates(BootloaderInterfaceClass);
  }
  const std::string after = ReadWholeFile(path);
  if (c.overwritten) {
    EXPECT_EQ(after.rfind(kRecordingStart, 0), 0u) << after;
    EXPECT_NE(after.find(R"("op":"list")"), std::string::npos) << after;
  } else {
    EXPECT_EQ(after, c.content);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExistingFile,
    ::testing::Values(
        Existing{"Empty", "", true},
        Existing{"AnEarlierRecording",
                 std::string(kRecordingStart) + R"(,"version":1})" + "\n{\"n\":1}\n", true},
        // --record fw.bin update-dsp fw.bin: the image must not turn into the recording.
        Existing{"AnImage", std::string("\x12\x34\x00\xff\x7b", 5) + std::string(600, 'x'), false},
        Existing{"JsonOfAnotherKind", R"({"name":"settings"})", false},
        Existing{"ShorterThanTheStart", "{", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordingFiles, AFolderIsNeitherRecordedIntoNorReplayed) {
  const std::string folder = File("");
  std::unique_ptr<SimPlatform> sim = SimPlatform::MakeDemo(clock_);
  RecordingPlatform recorder(*sim, folder, Header());
  EXPECT_FALSE(recorder.Started());
  EXPECT_EQ(recorder.Problem(), "is a folder, not a recording");
  const ParsedRecording parsed = ReadRecordingFile(folder);
  EXPECT_FALSE(parsed.ok);
  EXPECT_EQ(parsed.error, "is a folder, not a recording");
}

TEST_F(RecordingFiles, AFileThatCannotBeCreatedSaysSo) {
  std::unique_ptr<SimPlatform> sim = SimPlatform::MakeDemo(clock_);
  RecordingPlatform recorder(*sim, File("no-such-folder/r.jsonl"), Header());
  EXPECT_FALSE(recorder.Started());
  EXPECT_EQ(recorder.Problem(), "cannot be created: No such file or directory");
}

#ifndef _WIN32
TEST_F(RecordingFiles, ANamedPipeIsNeitherWaitedOnNorReplayed) {
  const std::string fifo = File("pipe.jsonl");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::unique_ptr<SimPlatform> sim = SimPlatform::MakeDemo(clock_);
  bool started = true;
  std::string problem;
  ReturnsPromptly(
      [&] {
        RecordingPlatform recorder(*sim, fifo, Header());
        started = recorder.Started();
        problem = recorder.Problem();
      },
      fifo);
  EXPECT_FALSE(started);
  EXPECT_EQ(problem, "is not a regular file (a FIFO or socket); nothing was recorded");

  ParsedRecording parsed;
  ReturnsPromptly([&] { parsed = ReadRecordingFile(fifo); }, fifo);
  EXPECT_FALSE(parsed.ok);
  EXPECT_EQ(parsed.error, "is not a regular file (a device, FIFO or socket)");
}

TEST_F(RecordingFiles, ACharacterDeviceTakesTheRecording) {
  std::unique_ptr<SimPlatform> sim = SimPlatform::MakeDemo(clock_);
  RecordingPlatform recorder(*sim, "/dev/null", Header());
  EXPECT_TRUE(recorder.Started()) << recorder.Problem();
  EXPECT_TRUE(recorder.ListCandidates(BootloaderInterfaceClass).has_value());
  EXPECT_FALSE(recorder.WriteFailed());
}
#endif

}  // namespace
