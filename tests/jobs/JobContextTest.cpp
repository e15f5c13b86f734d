// The jobs run with the context they are handed: its platform, its slot (or
// the device their request names), its abort flag and its record of a device
// passed over. Nothing of it leaks into the process's single instances or into
// another context.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "bootloader/Requests.h"
#include "jobs/CommandMailbox.h"
#include "jobs/JobTable.h"
#include "jobs/Jobs.h"
#include "sim/SimPlatform.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/VirtualClock.h"
#include "transport/Discovery.h"

namespace {

// A row's job on the process's context, as a single-device front end runs it.
JobResult RunOn(const JobEntry& entry, JobWindow& window, const JobRequest& request) {
  return RunWithProcessContext(window, request,
                               [&](JobContext& job) { return entry.run(job, request); });
}

const std::string kPathA = "\\\\?\\sim#vela#a";
const std::string kPathB = "\\\\?\\sim#vela#b";

class JobContextTest : public ::testing::Test {
 protected:
  JobContextTest() : active(clock), sim(clock) {
    // The active platform stays the empty bus: a job that used it would find nothing.
    SetActivePlatform(nullptr);
    a = sim.AddDevice(Spec(kPathA));
    b = sim.AddDevice(Spec(kPathB));
    image = images.Write("fw.bin", PatternBytes(3 * 512));
  }

  SimDeviceSpec Spec(const std::string& path) {
    SimDeviceSpec spec;
    spec.path = path;
    spec.firmware = std::make_shared<BootloaderFirmware>(clock);
    BootloaderFirmware::EraseBehaviour quick;
    quick.durationMs = 0;
    spec.firmware->SetEraseBehaviour(Processor::kDsp, quick);
    return spec;
  }

  JobContext ContextFor(JobWindow& window, const std::string& path) {
    return JobContext{window, BusContext{&sim, path, {}, false, {}}, abort};
  }

  VirtualClock clock;
  ScopedActiveClock active;
  SimPlatform sim;
  std::size_t a = 0;
  std::size_t b = 0;
  ImageFolder images;
  std::string image;
  std::atomic<std::uint8_t> abort{0};
};

TEST_F(JobContextTest, JobGivenASlotWritesThatDeviceOnlyThoughAnotherComesFirst) {
  RecordingWindow window(image);
  JobContext job = ContextFor(window, kPathB);
  EXPECT_EQ(RunUpdateDspJobWith(job, window.Request()), JobOutcome::kSucceeded);
  EXPECT_EQ(sim.Firmware(b).RestartCount(), 1);
  EXPECT_EQ(sim.Firmware(b).Flash(Processor::kDsp).size(), 3u * 512);
  EXPECT_EQ(sim.Firmware(a).ConnectCount(), 0) << "the job reached a device outside its slot";
  EXPECT_EQ(sim.Firmware(a).EraseCount(Processor::kDsp), 0);
  EXPECT_EQ(sim.OpenHandleCount(), 0);
}

TEST_F(JobContextTest, JobGivenAnAbsentSlotFindsNothingAndTouchesNoDevice) {
  RecordingWindow window(image);
  JobContext job = ContextFor(window, "\\\\?\\sim#vela#gone");
  const JobResult result = RunUpdateDspJobWith(job, window.Request());
  EXPECT_EQ(result.outcome, JobOutcome::kFailed);
  EXPECT_EQ(result.stoppedAt, JobStep::kConnect);
  EXPECT_EQ(sim.Firmware(a).ConnectCount() + sim.Firmware(b).ConnectCount(), 0);
}

TEST_F(JobContextTest, OwnAbortFlagStopsTheJobAndTheProcessFlagDoesNot) {
  RecordingWindow window(image);
  JobContext job = ContextFor(window, kPathA);
  // "Abort" in the window sets the process's flag: a job with its own context
  // must not see it; its own flag, set at the same point, stops it.
  window.onCall = [&](const RecordingWindow::Call& call) {
    if (call.kind == RecordingWindow::Call::kAppendLog && call.text == "Write firmware...") {
      AbortRequested.store(1);
    }
  };
  EXPECT_EQ(RunUpdateDspJobWith(job, window.Request()), JobOutcome::kSucceeded);
  AbortRequested.store(0);

  RecordingWindow second(image);
  JobContext next = ContextFor(second, kPathB);
  second.onCall = [&](const RecordingWindow::Call& call) {
    if (call.kind == RecordingWindow::Call::kAppendLog && call.text == "Write firmware...") {
      abort.store(1);
    }
  };
  const JobResult result = RunUpdateDspJobWith(next, second.Request());
  EXPECT_EQ(result.outcome, JobOutcome::kAborted);
  EXPECT_EQ(result.stoppedAt, JobStep::kWriteBlocks);
  EXPECT_EQ(sim.Firmware(b).RestartCount(), 1) << "an aborted job still restarts its device";
  EXPECT_EQ(AbortRequested.load(), 0);
}

TEST_F(JobContextTest, DevicePassedOverIsTheContextsOwnAndNotPublished) {
  SimDeviceSpec locked = Spec("\\\\?\\sim#vela#locked");
  locked.opens = false;
  locked.refusal = OpenFailure::kAccessDenied;
  sim.AddDevice(locked);
  PublishDeniedDevicePath("earlier");

  RecordingWindow window;
  JobContext job = ContextFor(window, "\\\\?\\sim#vela#locked");
  EXPECT_EQ(RunDetectJobWith(job, {}), JobOutcome::kFailed);
  EXPECT_EQ(job.bus.deniedPath, "\\\\?\\sim#vela#locked");
  EXPECT_EQ(LastDeniedDevicePath(), "earlier");
  PublishDeniedDevicePath({});
}

TEST_F(JobContextTest, WindowJobRunsOnTheProcessInstancesAndPublishesItsSearch) {
  SetActivePlatform(&sim);
  PublishDeniedDevicePath("earlier");
  RecordingWindow window(image);
  EXPECT_EQ(RunUpdateDspJob(window, window.Request()), JobOutcome::kSucceeded);
  EXPECT_EQ(sim.Firmware(a).RestartCount(), 1) << "the first device in bus order is the one";
  EXPECT_EQ(sim.Firmware(b).ConnectCount(), 0);
  EXPECT_EQ(LastDeniedDevicePath(), "") << "the job's search replaces the earlier word";

  // A job that ends before it searches leaves the last search's word standing.
  PublishDeniedDevicePath("earlier");
  RecordingWindow empty;
  EXPECT_EQ(RunUpdateDspJob(empty, empty.Request()), JobOutcome::kFailed);
  EXPECT_EQ(LastDeniedDevicePath(), "earlier");
  PublishDeniedDevicePath({});
  SetActivePlatform(nullptr);
}

// What a front end's request names: the device at a path, or (an empty path)
// none. The jobs of the one table run on the process's platform with it.
TEST_F(JobContextTest, RequestedDeviceIsTheOnlyOneAJobTouches) {
  sim.Firmware(a).SetDetails(BootloaderFirmware::DetailsWithSerial("AAAA1111"));
  sim.Firmware(b).SetDetails(BootloaderFirmware::DetailsWithSerial("BBBB2222"));
  SetActivePlatform(&sim);
  for (const JobKind kind : {JobKind::kDetect, JobKind::kUpdateDsp, JobKind::kRestart}) {
    const JobEntry& entry = JobOf(kind);
    SCOPED_TRACE(entry.command);
    const int aConnects = sim.Firmware(a).ConnectCount();
    const int bConnects = sim.Firmware(b).ConnectCount();
    RecordingWindow window(image);
    JobRequest request = window.Request();
    request.devicePath = kPathB;
    EXPECT_EQ(RunOn(entry, window, request), JobOutcome::kSucceeded);
    // Detect reads the identity without connecting: its report says whose it is.
    if (kind == JobKind::kDetect) {
      EXPECT_NE(window.Log().find("BBBB2222"), std::string::npos) << window.Log();
    } else {
      EXPECT_GT(sim.Firmware(b).ConnectCount(), bConnects);
    }
    EXPECT_EQ(window.Log().find("AAAA1111"), std::string::npos) << "the first device answered";
    EXPECT_EQ(sim.Firmware(a).ConnectCount(), aConnects) << "the job reached the first device";
    EXPECT_EQ(sim.OpenHandleCount(), 0);
  }
  EXPECT_EQ(sim.Firmware(b).RestartCount(), 2) << "the update and the restart restarted it";
  EXPECT_EQ(sim.Firmware(b).Flash(Processor::kDsp).size(), 3u * 512);
  SetActivePlatform(nullptr);
}

TEST_F(JobContextTest, RequestedDeviceAbsentEndsAsWithNothingAttached) {
  for (const JobKind kind : {JobKind::kDetect, JobKind::kUpdateDsp, JobKind::kRestart}) {
    const JobEntry& entry = JobOf(kind);
    SCOPED_TRACE(entry.command);
    SetActivePlatform(nullptr);
    RecordingWindow bare(image);
    const JobResult nothing = RunOn(entry, bare, bare.Request());
    ASSERT_EQ(nothing.outcome, JobOutcome::kFailed);

    SetActivePlatform(&sim);
    for (const std::string& path : {std::string("\\\\?\\sim#vela#gone"), std::string()}) {
      RecordingWindow window(image);
      JobRequest request = window.Request();
      request.devicePath = path;
      const JobResult result = RunOn(entry, window, request);
      EXPECT_EQ(result.outcome, nothing.outcome) << path;
      EXPECT_EQ(result.stoppedAt, nothing.stoppedAt) << path;
      EXPECT_EQ(window.LogAndProgress(), bare.LogAndProgress()) << path;
    }
  }
  EXPECT_EQ(sim.Firmware(a).ConnectCount() + sim.Firmware(b).ConnectCount(), 0);
  SetActivePlatform(nullptr);
}

}  // namespace
