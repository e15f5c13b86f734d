// The firmware update jobs against the simulated device: log texts in order,
// progress calls, what the device was sent, its flash afterwards, and that
// every ending restarts (when connected) and closes the device.

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "bootloader/Requests.h"
#include "jobs/CommandMailbox.h"
#include "jobs/FirmwareImage.h"
#include "jobs/Jobs.h"
#include "tests/bootloader/SimDevice.h"
#include "tests/support/ExpectedLog.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/ParamNames.h"
#include "tests/support/RecordingWindow.h"

namespace {

using param_names::PrintTo;

using expected_log::kSeparator;

// Runs the DSP and the UI update job through shared tests and compares what the window shows with
// what the device receives. A Target row holds what differs between the two processors, and
// expected logs, progress calls and requests are computed from it. A test writes an image file,
// sets how the simulated erase behaves or which transfer fails, runs the job on a recording
// window, then reads window and device back. Hooks on the window act in the middle of a run, to
// press Abort or to note the time. Waits are measured on the device's own clock.
enum class Cpu { kDsp, kUi };

// Request texts here must match the simulator's transcript letter for letter, since they are
// compared as strings.
struct Target {
  Cpu cpu;
  const char* name;
  const char* header;
  Processor flash;
  std::uint32_t base;
  // Both the number of status reads before the wait gives up and the progress range set for that
  // wait.
  int pollLimit;
  const char* statusRequest;  // as DescribeRequest shows it
  const char* eraseRequest;
  const char* addressRequest;
  JobResult (*run)(JobWindow&, const JobRequest&);
};

const Target kDsp{
    Cpu::kDsp, "Dsp",    "DSP Firmware update:", Processor::kDsp, kDspFlashBase, 15, "in DD n=32",
    "out 4D",  "out 52", RunUpdateDspJob};
const Target kUi{
    Cpu::kUi, "Ui",     "UI Firmware update:", Processor::kUi, kUiFlashBase, 25, "in EE n=32",
    "out 7E", "out 53", RunUpdateUiJob};

// Returns a reference to one of the two constants, so a caller may keep it for the whole test.
const Target& TargetFor(Cpu cpu) {
  return cpu == Cpu::kDsp ? kDsp : kUi;
}

// Found by GoogleTest through argument-dependent lookup, so it has to stay in the namespace of
// Cpu; a failing case then shows a name in place of a number.
void PrintTo(Cpu cpu, std::ostream* os) {
  *os << TargetFor(cpu).name;
}

// The log as lines: the separator, the header, then the steps that completed
// with "Done." and the step that ended the job with its outcome.
std::vector<std::string> UpdateLines(const Target& t, std::size_t stepsDone,
                                     const std::string& outcome, const std::string& dots = {}) {
  // The count of completed steps doubles as the index of the step that ended the job: 0 file
  // selection, 1 connection, 2 erase command, 3 erase wait, 4 writing, 5 restart. So 3 with
  // "Error!" means three steps done and a failed wait.
  return expected_log::UpdateLog(t.flash,
                                 {static_cast<expected_log::UpdateStep>(stepsDone), outcome, dots});
}

// dots are the marks logged during the erase wait, one for each failed DSP status read; the UI job
// logs none.
std::vector<std::string> SuccessLines(const Target& t, const std::string& dots = {}) {
  return expected_log::UpdateLog(
      t.flash, expected_log::EndedAt(expected_log::UpdateStep::kDone, "Done.", dots));
}

// Builds the progress calls of a run: the wait's range and positions, then those of the block
// loop. Progress(15, 1, 3, 3) gives range 15, pos 0, range 3, pos 0, pos 1, pos 2. A negative
// block count stands for a job that ended in the wait and never set the second range.
std::vector<std::string> Progress(int pollLimit, int polls, int blocks, int positions) {
  std::vector<std::string> p = {"range " + std::to_string(pollLimit)};
  for (int i = 0; i < polls; ++i) p.push_back("pos " + std::to_string(i));
  if (blocks < 0) return p;
  p.push_back("range " + std::to_string(blocks));
  for (int i = 0; i < positions; ++i) p.push_back("pos " + std::to_string(i));
  return p;
}

std::size_t CountOf(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<std::size_t>(std::count(v.begin(), v.end(), s));
}

// Counts blocks whose data was sent. A block also needs its address request before the firmware
// counts it as written, so this can be one higher than the number of block addresses.
std::size_t CountBulk(const std::vector<std::string>& v) {
  return CountOf(v, "bulk p1 n=512");
}

// Runs each test once for each processor. Tests that need a new window for each file make their
// own and leave the fixture's unused.
class UpdateJobTest : public ::testing::TestWithParam<Cpu> {
 protected:
  const Target& T() const { return TargetFor(GetParam()); }

  // The leak checks sit here so that they follow each run made through the fixture, failed ones
  // included. Tests that call T().run directly have to look at the device themselves.
  JobResult Run(const std::string& file) {
    window.SetSelectedFile(file);
    const JobResult outcome = T().run(window, window.Request());
    EXPECT_EQ(device.sim.OpenHandleCount(), 0) << "the device is left open";
    EXPECT_EQ(device.sim.LiveCompletionCount(), 0) << "a completion outlived its transfer";
    return outcome;
  }

  std::vector<std::string> Lines() const { return window.LogLines(); }
  std::vector<std::string> ProgressCalls() { return window.ProgressCalls(); }

  // The job's erase finishing at once with a good status.
  std::string ThreeBlockImage() { return images.Write("three.bin", PatternBytes(1025)); }

  SimDevice device;
  ImageFolder images;
  RecordingWindow window;
};

std::string CpuName(const ::testing::TestParamInfo<Cpu>& info) {
  return TargetFor(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Targets, UpdateJobTest, ::testing::Values(Cpu::kDsp, Cpu::kUi), CpuName);

TEST_P(UpdateJobTest, CompleteUpdateOfThreeBlocks) {
  // 1025 is two full blocks of 512 and one byte more, the smallest image that needs three blocks.
  const std::vector<std::uint8_t> bytes = PatternBytes(1025);
  const JobOutcome outcome = Run(images.Write("three.bin", bytes)).outcome;
  EXPECT_EQ(outcome, JobOutcome::kSucceeded);
  EXPECT_EQ(Lines(), SuccessLines(T()));
  // Each step text and each outcome is its own append; only outcomes end a line.
  EXPECT_EQ(window.LogTexts(), expected_log::UpdateTexts(T().flash));
  // The last position shown is the block count minus one, in both jobs.
  EXPECT_EQ(ProgressCalls(), Progress(T().pollLimit, 1, 3, 3));

  // The connection number is read back from the firmware because the test does not choose it; the
  // connect request must carry the same one.
  const std::uint16_t number = device.Firmware().LastConnectionNumber();
  std::vector<std::string> expected = OpenSequence();
  expected.push_back("out 50 v=" + std::to_string(number));
  expected.push_back(T().eraseRequest);
  expected.push_back(T().statusRequest);
  for (std::uint32_t i = 0; i < 3; ++i) {
    // Each block has its own address, 512 above the one before. It is sent after the data, high
    // byte first: for the third block 1024 is added to the base, which raises the second-lowest
    // byte by 4.
    const std::uint32_t a = T().base + 512 * i;
    char addr[64];
    std::snprintf(addr, sizeof addr, "%s %02X %02X %02X %02X 00 00 00 00", T().addressRequest,
                  a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    expected.push_back("bulk p1 n=512");
    expected.push_back(addr);
  }
  expected.push_back("out 51");
  EXPECT_EQ(device.Requests(), expected);
  EXPECT_EQ(device.Firmware().RestartCount(), 1);
  // The first status read comes a full second after the erase request.
  EXPECT_GE(device.clock.SleptMs(), 1000u);
}

// Log texts and progress calls in one sequence: the range of the wait is set
// after its step text, the block range after "Write firmware...", and each
// position falls between the texts it belongs between.
TEST_P(UpdateJobTest, LogAndProgressInterleaveInOneOrder) {
  // Status reads come after one and two seconds. At 1000 ms an erase of 1500 ms is still running,
  // at 2000 ms it is over.
  device.SetErase(T().flash, 1500);  // two polls: one unfinished, then done
  ASSERT_EQ(Run(ThreeBlockImage()), JobOutcome::kSucceeded);
  // While the erase runs, the DSP's status read fails and is logged as a dot; the UI gets a busy
  // reply and logs nothing.
  const std::string dot = GetParam() == Cpu::kDsp ? "." : "";
  std::vector<std::string> expected = {kSeparator + "\r\n",
                                       std::string(T().header) + "\r\n",
                                       "Check file selection...",
                                       "Done.\r\n",
                                       "Trying to establish connection...",
                                       "Done.\r\n",
                                       "Send erase command...",
                                       "Done.\r\n",
                                       "Waiting erase completion...",
                                       "range " + std::to_string(T().pollLimit),
                                       "pos 0"};
  if (!dot.empty()) expected.push_back(dot);  // the DSP's failed first read
  expected.insert(expected.end(),
                  {"pos 1", "Done.\r\n", "Write firmware...", "range 3", "pos 0", "pos 1", "pos 2",
                   "Done.\r\n", "Restart to normal mode...", "Done.\r\n"});
  EXPECT_EQ(window.LogAndProgress(), expected);
}

TEST_P(UpdateJobTest, ProgressFollowsBlocksBeforeOrAfterEachWrite) {
  std::vector<std::size_t> bulkAtPosition;
  bool writing = false;
  // The lambda holds references to locals of this test, so the window must make no calls after the
  // test body has ended.
  window.onCall = [&](const RecordingWindow::Call& c) {
    if (c.kind == RecordingWindow::Call::kAppendLog && c.text == "Write firmware...")
      writing = true;
    // The wait shows positions too. The flag keeps them out, so the vector holds one count for
    // each block.
    if (writing && c.kind == RecordingWindow::Call::kSetProgressPosition) {
      bulkAtPosition.push_back(CountBulk(device.Requests()));
    }
  };
  ASSERT_EQ(Run(ThreeBlockImage()), JobOutcome::kSucceeded);
  // The DSP sets position i before block i is sent, the UI after it.
  if (GetParam() == Cpu::kDsp) {
    EXPECT_EQ(bulkAtPosition, (std::vector<std::size_t>{0, 1, 2}));
  } else {
    EXPECT_EQ(bulkAtPosition, (std::vector<std::size_t>{1, 2, 3}));
  }
}

TEST_P(UpdateJobTest, EachPollShowsItsPositionThenSleepsASecondThenReads) {
  // Reads fall at 1000, 2000, 3000 and 4000 ms after the erase; the first three come before 3500
  // ms.
  device.SetErase(T().flash, 3500);  // four polls: three unfinished, then done
  std::uint64_t waitStart = 0;
  std::vector<std::uint64_t> shownAt;
  std::vector<std::size_t> readsBefore;
  bool waiting = false;
  window.onCall = [&](const RecordingWindow::Call& c) {
    if (c.kind == RecordingWindow::Call::kAppendLog) {
      if (c.text == "Waiting erase completion...") {
        waiting = true;
        // Taken when the step text appears, before the first position, so the gap between the two
        // can be measured.
        waitStart = device.clock.NowMs();
      }
      if (c.text == "Write firmware...") waiting = false;
    }
    if (waiting && c.kind == RecordingWindow::Call::kSetProgressPosition) {
      shownAt.push_back(device.clock.NowMs());
      // The number of reads already sent when a position is shown. Position p must find exactly p
      // of them, which proves that the position comes first.
      readsBefore.push_back(CountOf(device.Requests(), T().statusRequest));
    }
  };
  ASSERT_EQ(Run(ThreeBlockImage()), JobOutcome::kSucceeded);
  // Must stop the test on failure, as the checks below index into shownAt.
  ASSERT_EQ(shownAt.size(), 4u);
  // Position p comes before status read p, with no sleep before position 0 ...
  EXPECT_EQ(readsBefore, (std::vector<std::size_t>{0, 1, 2, 3}));
  EXPECT_LT(shownAt[0] - waitStart, 1000u);
  // ... and a full second passes between a position and the next one's read.
  for (std::size_t p = 1; p < shownAt.size(); ++p) EXPECT_GE(shownAt[p] - shownAt[p - 1], 1000u);
  EXPECT_EQ(CountOf(device.Requests(), T().statusRequest), 4u);
}

TEST_P(UpdateJobTest, StaleAbortIsClearedAtTheStart) {
  // The flag belongs to the process, so a press left over from an earlier job would otherwise stop
  // this one at its first check. Tests that end with the flag set rely on the same clearing.
  AbortRequested.store(1);
  EXPECT_EQ(Run(ThreeBlockImage()), JobOutcome::kSucceeded);
  EXPECT_EQ(Lines(), SuccessLines(T()));
}

TEST_P(UpdateJobTest, EmptyFileBoxTouchesNothing) {
  EXPECT_EQ(Run(""), JobOutcome::kFailed);
  EXPECT_EQ(Lines(), UpdateLines(T(), 0, "Nothing selected!"));
  EXPECT_TRUE(ProgressCalls().empty());
  // An empty transcript says more than a failed job: the device was not even opened.
  EXPECT_TRUE(device.sim.Transcript().empty());
}

// A path that cannot be loaded and the reason the result must give. The log has the same text for
// all of them, so the reason is the only thing that tells them apart.
struct RefusedFile {
  std::string path;
  ImageProblem problem;
};

TEST_P(UpdateJobTest, UnloadableFilesGiveErrorOpen) {
  std::vector<RefusedFile> files = {
      {images.Path("missing.bin").string(), ImageProblem::kMissing},
      {images.Write("empty.bin", {}), ImageProblem::kEmpty},
      {images.Path("").string(), ImageProblem::kFolder},  // the folder itself
  };
  // A folder with an image's name, to show that the file type is looked at and not the ending of
  // the name.
  std::filesystem::create_directories(images.Path("folder.bin"));
  files.push_back({images.Path("folder.bin").string(), ImageProblem::kFolder});
#ifndef _WIN32
  // A FIFO with no writer: opening it for reading would wait for ever.
  const std::string fifo = images.Path("fifo.bin").string();
  // Asserted, because without the FIFO the row would test a missing file instead.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  files.push_back({fifo, ImageProblem::kNotAFile});
#endif
  for (const RefusedFile& f : files) {
    SCOPED_TRACE(f.path);
    // A new window for each file keeps one file's log out of the next one's comparison.
    RecordingWindow w(f.path);
    const JobResult result = T().run(w, w.Request());
    EXPECT_EQ(result, JobOutcome::kFailed);
    EXPECT_EQ(result.stoppedAt, JobStep::kLoadImage);
    EXPECT_EQ(result.imageProblem, f.problem);
    EXPECT_EQ(w.LogLines(), UpdateLines(T(), 0, "Error Open!"));
    EXPECT_TRUE(w.ProgressCalls().empty());
  }
  // Checked once after the loop: the transcript gathers what all files caused, so one request from
  // any of them fails here.
  EXPECT_TRUE(device.sim.Transcript().empty());
}

// Files whose read does not deliver their size, the first one found of each
// kind: a size that says more than a read delivers, as sysfs attributes do
// (size 4096, a few bytes of text), and a size of 0 with text behind it, as
// under /proc (neither unreadable nor empty).
std::vector<std::filesystem::path> FilesReadingOtherThanTheirSize() {
  // Requires at least one byte read, so a file that gives nothing is not picked. Size 4096 with 20
  // bytes of text fits; size 4096 with 4096 bytes does not.
  const auto readsShort = [](std::uintmax_t size, std::size_t read) {
    return read > 0 && read < size;
  };
  const auto readsPastZero = [](std::uintmax_t size, std::size_t read) {
    return size == 0 && read > 0;
  };
  // Each kind pairs its candidate paths with the test they must pass. The lambdas capture nothing,
  // so they convert to plain function pointers.
  const std::vector<std::pair<std::vector<const char*>, bool (*)(std::uintmax_t, std::size_t)>>
      kinds = {{{"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/power/state",
                 "/sys/kernel/mm/transparent_hugepage/defrag", "/sys/devices/system/cpu/online"},
                readsShort},
               {{"/proc/version", "/proc/self/status", "/proc/cpuinfo"}, readsPastZero}};
  std::vector<std::filesystem::path> found;
  for (const auto& [candidates, fits] : kinds) {
    for (const char* candidate : candidates) {
      std::error_code ec;
      // The overload with an error code does not throw, so a path that this system lacks is passed
      // over.
      const std::uintmax_t size = std::filesystem::file_size(candidate, ec);
      if (ec) continue;
      std::ifstream in(candidate, std::ios::binary);
      // Reads to the end of the stream and not up to the reported size, which is the very number
      // in doubt.
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      if (fits(size, text.size())) {
        found.emplace_back(candidate);
        // One file of a kind is enough, so the result has at most two entries, and none where no
        // candidate fits.
        break;
      }
    }
  }
  return found;
}

TEST_P(UpdateJobTest, FileWhoseReadDoesNotMatchItsSizeGivesErrorOpenAndSendsNothing) {
  const std::vector<std::filesystem::path> files = FilesReadingOtherThanTheirSize();
  // Without such a file the loop would run zero times and the test would pass having checked
  // nothing; skipping makes that visible.
  if (files.empty()) GTEST_SKIP() << "no file here whose read differs from its size";
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.string());
    RecordingWindow w(file.string());
    const JobResult result = T().run(w, w.Request());
    EXPECT_EQ(result, JobOutcome::kFailed);
    // Also holds for a size of 0 with text behind it: bytes did arrive, so the file must not be
    // reported as empty.
    EXPECT_EQ(result.imageProblem, ImageProblem::kReadShort);
    EXPECT_EQ(result.imageSize, std::filesystem::file_size(file));
    EXPECT_GT(result.bytesRead, 0u);
    EXPECT_NE(result.bytesRead, result.imageSize);
    EXPECT_EQ(w.LogLines(), UpdateLines(T(), 0, "Error Open!"));
    EXPECT_TRUE(w.ProgressCalls().empty());
  }
  EXPECT_TRUE(device.sim.Transcript().empty());
}

TEST_P(UpdateJobTest, ImageThatWouldPassTheEndOfTheAddressSpaceIsRefused) {
  // Sparse files: nothing is read or allocated before the size is refused.
  const std::uint64_t room = (std::uint64_t{1} << 32) - T().base;
  // The second size becomes 1 when cut to 32 bits, so it is refused only if the comparison is made
  // on the full 64-bit size.
  for (const std::uint64_t size : {room + 1, (std::uint64_t{1} << 32) + 1}) {
    SCOPED_TRACE(size);
    const std::filesystem::path p = images.Path("huge.bin");
    { std::ofstream(p, std::ios::binary).put('\x01'); }
    std::error_code ec;
    // Extends the one-byte file without writing the bytes between. A file system that cannot do it
    // sets ec, and the test is skipped.
    std::filesystem::resize_file(p, size, ec);
    if (ec) GTEST_SKIP() << "no sparse files here: " << ec.message();
    RecordingWindow w(p.string());
    const JobResult result = T().run(w, w.Request());
    EXPECT_EQ(result, JobOutcome::kFailed);
    EXPECT_EQ(result.imageProblem, ImageProblem::kTooLarge);
    EXPECT_EQ(result.imageSize, size);
    EXPECT_EQ(result.imageRoom, room);
    EXPECT_EQ(w.LogLines(), UpdateLines(T(), 0, "Error Open!"));
  }
  EXPECT_TRUE(device.sim.Transcript().empty());
}

// An image size in bytes and the number of 512-byte blocks it must fill.
struct SizeCase {
  std::size_t size;
  int blocks;
};

TEST_P(UpdateJobTest, ImageSizesPadToWholeBlocks) {
  for (const SizeCase c :
       {SizeCase{1, 1}, SizeCase{511, 1}, SizeCase{512, 1}, SizeCase{1024, 2}, SizeCase{1025, 3}}) {
    SCOPED_TRACE(c.size);
    // A new device for each size, so that flash, addresses and open handles belong to this run
    // alone. The job reaches this one and not the fixture's, as the flash check shows.
    SimDevice fresh;
    const std::vector<std::uint8_t> bytes =
        PatternBytes(c.size, static_cast<std::uint32_t>(c.size));
    RecordingWindow w(images.Write("image.bin", bytes));
    ASSERT_EQ(T().run(w, w.Request()), JobOutcome::kSucceeded);
    EXPECT_EQ(w.ProgressCalls(), Progress(T().pollLimit, 1, c.blocks, c.blocks));

    std::vector<std::uint8_t> padded = bytes;
    // The rest of the last block must be zeros: one byte for size 511, none for 512, and 511 bytes
    // for 1025, which fills 1536.
    padded.resize(static_cast<std::size_t>(c.blocks) * 512, 0x00);
    EXPECT_EQ(fresh.Firmware().Flash(T().flash), padded);
    std::vector<std::uint32_t> addresses;
    for (int i = 0; i < c.blocks; ++i) addresses.push_back(T().base + 512u * i);
    EXPECT_EQ(fresh.Firmware().BlockAddresses(T().flash), addresses);
    EXPECT_EQ(fresh.sim.OpenHandleCount(), 0);
  }
}

TEST(LoadFirmwareImageTest, FailureHandsNothingOver) {
  ImageFolder images;
  // Marker values that a load would overwrite. After the failed loads they must still be 42 and
  // 77, so a caller keeps its old image when a new one cannot be loaded.
  ImageBuffer buffer(new std::uint8_t[1]{42});
  std::uint32_t size = 77;
  EXPECT_FALSE(LoadFirmwareImage(images.Path("none.bin").string().c_str(), buffer, size, 1u << 20));
  EXPECT_FALSE(LoadFirmwareImage("", buffer, size, 1u << 20));
  EXPECT_FALSE(LoadFirmwareImage(nullptr, buffer, size, 1u << 20));
  const std::string two = images.Write("two.bin", PatternBytes(513));
  // The limit applies to the padded size: 513 bytes would fit in neither 512 nor anything below
  // two whole blocks.
  EXPECT_FALSE(LoadFirmwareImage(two.c_str(), buffer, size, 512));  // needs 1024
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer[0], 42);
  EXPECT_EQ(size, 77u);
  // A limit equal to the padded size is enough. The size handed back is the padded 1024, not the
  // file's 513.
  EXPECT_TRUE(LoadFirmwareImage(two.c_str(), buffer, size, 1024));
  EXPECT_EQ(size, 1024u);
  // The first byte after the 513 of the file and the last of the block: both ends of the padding.
  EXPECT_EQ(buffer[513], 0);
  EXPECT_EQ(buffer[1023], 0);
}

// ---- The erase wait -------------------------------------------------------

// DSP: polls whose status read fails (erase not finished), one "." each.
class DspEraseWaitTest : public ::testing::TestWithParam<int> {};

TEST_P(DspEraseWaitTest, FailingPollsThenAGoodReply) {
  const int failing = GetParam();
  SimDevice device;
  ImageFolder images;
  // Half a second past the last failing read, so no read falls on the moment the erase ends. With
  // 3 the erase takes 3500 ms: the reads at 1, 2 and 3 seconds fail and the one at 4 seconds
  // succeeds.
  device.SetErase(Processor::kDsp, static_cast<std::uint32_t>(failing) * 1000 + 500);
  RecordingWindow w(images.Write("a.bin", PatternBytes(700)));
  EXPECT_EQ(RunUpdateDspJob(w, w.Request()), JobOutcome::kSucceeded);
  EXPECT_EQ(w.LogLines(), SuccessLines(kDsp, std::string(failing, '.')));
  // Every dot is an append of its own, between the step text and its outcome.
  const std::vector<std::string> texts = w.LogTexts();
  const auto step = std::find(texts.begin(), texts.end(), "Waiting erase completion...");
  // Guards the iterator arithmetic below, which must not start from the end.
  ASSERT_NE(step, texts.end());
  std::vector<std::string> expected(static_cast<std::size_t>(failing), ".");
  expected.push_back("Done.\r\n");
  // The range covers the appends right after the step text: one for each failing read and one for
  // the outcome.
  EXPECT_EQ(std::vector<std::string>(step + 1, step + 1 + failing + 1), expected);
  EXPECT_EQ(w.ProgressCalls(), Progress(15, failing + 1, 2, 2));
  EXPECT_EQ(CountOf(device.Requests(), "in DD n=32"), static_cast<std::size_t>(failing + 1));
  EXPECT_GE(device.clock.SleptMs(), 1000u * (failing + 1));
}

// No failing read, a few, and 14, the highest number that leaves the fifteenth and last read to
// succeed.
INSTANTIATE_TEST_SUITE_P(Polls, DspEraseWaitTest, ::testing::Values(0, 3, 14));

TEST(DspEraseWait, FifteenFailingPollsIsAnError) {
  SimDevice device;
  ImageFolder images;
  // Longer than the 15 seconds of the whole wait, so no read can find the erase finished.
  device.SetErase(Processor::kDsp, 60'000);
  RecordingWindow w(images.Write("a.bin", PatternBytes(700)));
  EXPECT_EQ(RunUpdateDspJob(w, w.Request()), JobOutcome::kFailed);
  EXPECT_EQ(w.LogLines(), UpdateLines(kDsp, 3, "Error!", std::string(15, '.')));
  // The -1 leaves out the block loop: its range must not be set after a failed wait.
  EXPECT_EQ(w.ProgressCalls(), Progress(15, 15, -1, 0));
  const std::vector<std::string> r = device.Requests();
  EXPECT_EQ(CountOf(r, "in DD n=32"), 15u);
  EXPECT_EQ(CountBulk(r), 0u);
  // The wait failed, but the device was connected, so the job still has to send it back to normal
  // mode.
  EXPECT_EQ(r.back(), "out 51");
  EXPECT_EQ(device.sim.OpenHandleCount(), 0);
}

TEST(DspEraseWait, BadStatusByteEndsTheWaitAtOnce) {
  SimDevice device;
  ImageFolder images;
  // The erase is over at once but reports a bad status. The read itself succeeds, so there is no
  // dot and no second try, unlike a read that fails.
  device.SetErase(Processor::kDsp, 0, /*dspStatus=*/0x01);
  RecordingWindow w(images.Write("a.bin", PatternBytes(700)));
  EXPECT_EQ(RunUpdateDspJob(w, w.Request()), JobOutcome::kFailed);
  EXPECT_EQ(w.LogLines(), UpdateLines(kDsp, 3, "Error!"));
  EXPECT_EQ(CountOf(device.Requests(), "in DD n=32"), 1u);
  EXPECT_EQ(device.Requests().back(), "out 51");
}

TEST(DspEraseWait, ShortStatusReplyCountsAsAFailedRead) {
  SimDevice device;
  ImageFolder images;
  // The fault hits the first two status reads of the DSP. No index is given, so it matches on the
  // request code wherever that comes. The third read is whole, hence two dots.
  device.sim.InjectFault(
      {SimFault::kShortReply, std::nullopt, SimRequestKind::kControl, reqEraseStatusDsp, 2});
  RecordingWindow w(images.Write("a.bin", PatternBytes(700)));
  EXPECT_EQ(RunUpdateDspJob(w, w.Request()), JobOutcome::kSucceeded);
  EXPECT_EQ(w.LogLines(), SuccessLines(kDsp, ".."));
}

struct UiWaitCase {
  const char* name;
  std::uint32_t durationMs;
  std::uint8_t status;  // byte 1 of the finished reply
  JobOutcome outcome;
  // The number of status reads, which is also the number of positions shown during the wait.
  std::size_t polls;
};

class UiEraseWaitTest : public ::testing::TestWithParam<UiWaitCase> {};

TEST_P(UiEraseWaitTest, OnlyA22ReplyEndsTheWaitAndNoDotsAreLogged) {
  const UiWaitCase& c = GetParam();
  SimDevice device;
  ImageFolder images;
  // The busy byte makes the reply a successful read that does not say finished. The job has to
  // look at the content and poll on, which a DSP-style test for a failed read would not show.
  device.SetErase(Processor::kUi, c.durationMs, 0x00, c.status, /*uiBusyByte=*/0x11);
  RecordingWindow w(images.Write("a.bin", PatternBytes(700)));
  EXPECT_EQ(RunUpdateUiJob(w, w.Request()), c.outcome);
  if (c.outcome == JobOutcome::kSucceeded) {
    EXPECT_EQ(w.LogLines(), SuccessLines(kUi));
    EXPECT_EQ(w.ProgressCalls(), Progress(25, static_cast<int>(c.polls), 2, 2));
  } else {
    EXPECT_EQ(w.LogLines(), UpdateLines(kUi, 3, "Error!"));
    EXPECT_EQ(w.ProgressCalls(), Progress(25, static_cast<int>(c.polls), -1, 0));
    EXPECT_EQ(device.Requests().back(), "out 51");
  }
  EXPECT_EQ(CountOf(device.Requests(), "in EE n=32"), c.polls);
  EXPECT_EQ(device.sim.OpenHandleCount(), 0);
}

// With 3500 ms the fourth read is the first to find the erase finished. A finished reply with a
// bad status ends the job after one read, while an erase that does not finish uses up all 25.
INSTANTIATE_TEST_SUITE_P(
    Cases, UiEraseWaitTest,
    ::testing::Values(UiWaitCase{"FinishedAndGood", 0, 0x34, JobOutcome::kSucceeded, 1},
                      UiWaitCase{"BusyRepliesThenGood", 3500, 0x34, JobOutcome::kSucceeded, 4},
                      UiWaitCase{"FinishedButBad", 0, 0x35, JobOutcome::kFailed, 1},
                      UiWaitCase{"Never22", 60'000, 0x34, JobOutcome::kFailed, 25}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Abort ------------------------------------------------------------------

enum class Phase { kBeforeWait, kWait, kWrite };

// When Abort is pressed and how far the job may still get. The counts hold for both processors
// except the dots, which only the DSP logs.
struct AbortCase {
  const char* name;
  Phase phase;
  int atPosition;  // kWait / kWrite: the progress position at which Abort is pressed
  bool longErase;
  std::size_t statusReads;
  std::size_t blocksWritten;
  std::size_t stepsDone;  // log steps that completed before "User abort."
  std::size_t dotsDsp;
};

// Combines each processor with each case, so a new case has to be true for both jobs.
class AbortTest : public ::testing::TestWithParam<std::tuple<Cpu, AbortCase>> {};

TEST_P(AbortTest, StopsAtTheNextAbortPointAndRestarts) {
  const Target& t = TargetFor(std::get<0>(GetParam()));
  const AbortCase& c = std::get<1>(GetParam());
  SimDevice device;
  ImageFolder images;
  if (c.longErase) device.SetErase(t.flash, 60'000);
  RecordingWindow w(images.Write("a.bin", PatternBytes(1025)));
  // Follows the job through the step texts. It is needed because the wait and the block loop both
  // count positions from 0, so a position alone does not say which of them is running.
  Phase phase = Phase::kBeforeWait;
  w.onCall = [&](const RecordingWindow::Call& call) {
    using K = RecordingWindow::Call;
    if (call.kind == K::kAppendLog && call.text == "Send erase command..." &&
        c.phase == Phase::kBeforeWait) {
      AbortRequested.store(1);  // pressed while the erase request is on its way
    }
    if (call.kind == K::kAppendLog && call.text == "Waiting erase completion...")
      phase = Phase::kWait;
    if (call.kind == K::kAppendLog && call.text == "Write firmware...") phase = Phase::kWrite;
    // Fires at the shown position of the chosen phase. No position is shown before the wait, so
    // the case for that phase depends on the erase text above.
    if (call.kind == K::kSetProgressPosition && phase == c.phase && call.value == c.atPosition) {
      AbortRequested.store(1);
    }
  };
  EXPECT_EQ(t.run(w, w.Request()), JobOutcome::kAborted);
  const std::string dots(t.cpu == Cpu::kDsp ? c.dotsDsp : 0, '.');
  EXPECT_EQ(w.LogLines(), UpdateLines(t, c.stepsDone, "User abort.", dots));
  const std::vector<std::string> r = device.Requests();
  // The erase was sent once and is not repeated or taken back; an abort only keeps later steps
  // from running.
  EXPECT_EQ(CountOf(r, t.eraseRequest), 1u);
  EXPECT_EQ(CountOf(r, t.statusRequest), c.statusReads);
  EXPECT_EQ(CountBulk(r), c.blocksWritten);
  EXPECT_EQ(device.Firmware().BlockAddresses(t.flash).size(), c.blocksWritten);
  EXPECT_EQ(r.back(), "out 51");
  // The restart is sent once, although the log does not mention it after an abort.
  EXPECT_EQ(CountOf(r, "out 51"), 1u);
  EXPECT_EQ(device.sim.OpenHandleCount(), 0);
  EXPECT_EQ(device.sim.LiveCompletionCount(), 0);
  // The log never shows the restart step after an abort.
  for (const std::string& line : w.LogLines()) {
    EXPECT_EQ(line.find("Restart to normal mode"), std::string::npos);
  }
}

// At wait position 2 the read already due is still made, so three reads and three dots. At write
// position 1 two blocks are written in both jobs: the DSP shows the position and then sends block
// 1, the UI has just sent it. An abort at the last block still counts, even with all three
// written.
INSTANTIATE_TEST_SUITE_P(
    Points, AbortTest,
    ::testing::Combine(
        ::testing::Values(Cpu::kDsp, Cpu::kUi),
        ::testing::Values(AbortCase{"BeforeTheEraseWait", Phase::kBeforeWait, 0, false, 0, 0, 3, 0},
                          AbortCase{"DuringTheEraseWait", Phase::kWait, 2, true, 3, 0, 3, 3},
                          // Pressed after the last check of the wait, while the status
                          // read that ends it with a finished erase is on its way.
                          AbortCase{"DuringTheReadThatEndsTheWait", Phase::kWait, 0, false, 1, 0, 3,
                                    0},
                          AbortCase{"DuringTheBlockLoop", Phase::kWrite, 1, false, 1, 2, 4, 0},
                          AbortCase{"DuringTheLastBlock", Phase::kWrite, 2, false, 1, 3, 4, 0})),
    [](const auto& info) {
      return std::string(TargetFor(std::get<0>(info.param)).name) + std::get<1>(info.param).name;
    });

// ---- A failure at every transfer of a 3-block update --------------------------

struct FaultCase {
  Cpu cpu;
  std::size_t index;  // in the transcript of the clean update
  SimFault fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << TargetFor(c.cpu).name << " transfer " << c.index
      << (c.fault == SimFault::kRefuseAtSubmit ? " refused" : " breaks");
}

// Covers the table from AllFaultCases. The indexes mean something only while a clean update keeps
// its order of 15 transfers, which the last test checks.
class TransferFaultTest : public ::testing::TestWithParam<FaultCase> {};

// Clean 3-block update: 0-4 open-time, 5 connect, 6 erase, 7 status,
// 8/10/12 bulk, 9/11/13 block address, 14 restart.
TEST_P(TransferFaultTest, EachFailureEndsAsItShould) {
  const FaultCase& c = GetParam();
  const Target& t = TargetFor(c.cpu);
  SimDevice device;
  ImageFolder images;
  // Matches by position in the transcript and fires once, so a repeated read or the final restart
  // goes through.
  device.sim.InjectFault({c.fault, c.index, std::nullopt, std::nullopt, 1});
  RecordingWindow w(images.Write("a.bin", PatternBytes(1025)));
  const JobOutcome outcome = t.run(w, w.Request()).outcome;
  const std::vector<std::string> r = device.Requests();
  // Shows that the run got as far as the chosen transfer; otherwise the fault would not have fired
  // and the checks below would say nothing about it.
  ASSERT_GT(r.size(), c.index);
  EXPECT_EQ(device.sim.OpenHandleCount(), 0);
  EXPECT_EQ(device.sim.LiveCompletionCount(), 0);

  if (c.index <= 4) {  // the open fails: nothing was opened, nothing to restart
    EXPECT_EQ(outcome, JobOutcome::kFailed);
    EXPECT_EQ(w.LogLines(), UpdateLines(t, 1, "Error!"));
    // The failed transfer is the last one: index 2 leaves three requests. A restart would need a
    // connection, and there is none yet.
    EXPECT_EQ(r.size(), c.index + 1);
    EXPECT_EQ(CountOf(r, "out 51"), 0u);
    return;
  }
  if (c.index == 7) {  // a failed status read only means "not finished yet"
    EXPECT_EQ(outcome, JobOutcome::kSucceeded);
    EXPECT_EQ(w.LogLines(), SuccessLines(t, t.cpu == Cpu::kDsp ? "." : ""));
    // The spoiled read and the one that follows it a second later, which finds the erase finished.
    EXPECT_EQ(CountOf(r, t.statusRequest), 2u);
    return;
  }
  EXPECT_EQ(r.back(), "out 51");
  EXPECT_EQ(CountOf(r, "out 51"), 1u);
  EXPECT_EQ(outcome, JobOutcome::kFailed);
  // The restart itself failed. It is already the last transfer and is not tried again, so the
  // count of one above holds here too.
  if (c.index == 14) {
    EXPECT_EQ(w.LogLines(), UpdateLines(t, 5, "Error!"));
    return;
  }
  // Index 5 is the connect, with only the file selection done; 6 is the erase command, with two
  // steps done. From 8 on the write step fails, with four done.
  const std::size_t stepsDone = c.index == 5 ? 1 : c.index == 6 ? 2 : 4;
  EXPECT_EQ(w.LogLines(), UpdateLines(t, stepsDone, "Error!"));
  // A failed erase command at index 6 gives eight requests: 0 to 6 and the restart.
  EXPECT_EQ(r.size(), c.index + 2);  // the failed transfer, then only the restart
  if (c.index >= 8) {
    // A block counts once its address has gone through. Index 8 or 9 leaves 0 written, 10 or 11
    // leaves 1, 12 or 13 leaves 2; at 9 the data had arrived, but without its address it does not
    // count.
    const std::size_t written = (c.index - 8) / 2;
    EXPECT_EQ(device.Firmware().BlockAddresses(t.flash).size(), written);
  }
}

// Two processors, 15 transfers and two kinds of fault make 60 cases. The 15 is the transfer count
// of a three-block update and has to follow any change to that sequence.
std::vector<FaultCase> AllFaultCases() {
  std::vector<FaultCase> cases;
  for (Cpu cpu : {Cpu::kDsp, Cpu::kUi}) {
    for (std::size_t i = 0; i < 15; ++i) {
      for (SimFault f : {SimFault::kRefuseAtSubmit, SimFault::kCompleteWithFailure}) {
        cases.push_back({cpu, i, f});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryTransfer, TransferFaultTest, ::testing::ValuesIn(AllFaultCases()),
                         [](const auto& info) {
                           const FaultCase& c = info.param;
                           // Gives names such as DspAt7Break, which must be unique and made of
                           // letters and digits.
                           return std::string(TargetFor(c.cpu).name) + "At" +
                                  std::to_string(c.index) +
                                  (c.fault == SimFault::kRefuseAtSubmit ? "Refuse" : "Break");
                         });

// A failed block: refused by a device that is still there (it takes the
// restart), or met a device that has left (pulled between a block and its
// address, or during the bulk): then nothing was refused.
struct BlockEndCase {
  const char* name;
  std::size_t index;  // in the transcript of the clean update (see above)
  SimFault fault;
  bool refused;
  bool left;
};

class BlockEndTest : public ::testing::TestWithParam<BlockEndCase> {};

TEST_P(BlockEndTest, ARefusedBlockIsToldApartFromADeviceThatLeft) {
  const BlockEndCase& c = GetParam();
  SimDevice device;
  ImageFolder images;
  device.sim.InjectFault({c.fault, c.index, std::nullopt, std::nullopt, 1});
  RecordingWindow w(images.Write("a.bin", PatternBytes(1025)));
  const JobResult result = kDsp.run(w, w.Request());
  EXPECT_EQ(result.outcome, JobOutcome::kFailed);
  EXPECT_EQ(result.stoppedAt, JobStep::kWriteBlocks);
  EXPECT_EQ(result.failedAddress, kDspFlashBase + FlashBlockSize);
  EXPECT_EQ(result.blocksWritten, 1u);
  EXPECT_EQ(result.blockRefused, c.refused);
  EXPECT_EQ(result.deviceLeft, c.left);
  EXPECT_EQ(w.LogLines().back(), "Write firmware...Error!");
  EXPECT_EQ(device.Firmware().RestartCount(), c.left ? 0 : 1);
  EXPECT_EQ(device.sim.OpenHandleCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockEndTest,
    ::testing::Values(
        BlockEndCase{"AddressRefused", 11, SimFault::kCompleteWithFailure, true, false},
        BlockEndCase{"AddressUnanswered", 11, SimFault::kNeverComplete, false, false},
        BlockEndCase{"PulledBetweenBlockAndAddress", 11, SimFault::kDeviceGone, false, true},
        BlockEndCase{"PulledDuringTheBulk", 10, SimFault::kDeviceGone, false, true},
        BlockEndCase{"BulkFailed", 10, SimFault::kCompleteWithFailure, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Guards the fixed indexes used above. If a job gains, loses or moves a transfer, this test points
// at the cause, where the fault cases would fail in ways harder to read.
TEST(TransferFaultTest, CleanUpdateHasTheFifteenTransfersTheTableAssumes) {
  for (const Target* t : {&kDsp, &kUi}) {
    SimDevice device;
    ImageFolder images;
    RecordingWindow w(images.Write("a.bin", PatternBytes(1025)));
    ASSERT_EQ(t->run(w, w.Request()), JobOutcome::kSucceeded);
    const std::vector<std::string> r = device.Requests();
    // Stops the test on a wrong count, since the lines below index up to 14.
    ASSERT_EQ(r.size(), 15u);
    EXPECT_EQ(std::vector<std::string>(r.begin(), r.begin() + 5), OpenSequence());
    // Only the first six characters are compared, because the connection number that follows is
    // not known here.
    EXPECT_EQ(r[5].substr(0, 6), "out 50");
    EXPECT_EQ(r[6], t->eraseRequest);
    EXPECT_EQ(r[7], t->statusRequest);
    for (std::size_t b : {8u, 10u, 12u}) EXPECT_EQ(r[b], "bulk p1 n=512");
    for (std::size_t a : {9u, 11u, 13u}) EXPECT_EQ(r[a].substr(0, 6), t->addressRequest);
    EXPECT_EQ(r[14], "out 51");
  }
}

}  // namespace
