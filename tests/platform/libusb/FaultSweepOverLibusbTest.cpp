// Every request of a 3-block DSP update and a 3-block UI update, failed in every
// way the emulated device can fail it, through the whole stack: job, bootloader
// commands, transport, the libusb realisation, libusb, usbdevfs as umockdev
// emulates it. Each case checks the job's last log line, the restart the
// close-down owes the device, what was sent after the failure, that nothing is
// left open, and that the job ended within its limit.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bootloader/Requests.h"
#include "jobs/CommandMailbox.h"
#include "jobs/Jobs.h"
#include "jobs/Worker.h"
#include "platform/libusb/LibusbPlatform.h"
#include "tests/platform/libusb/EmulatedUsbBus.h"
#include "tests/platform/libusb/JobChecks.h"
#include "tests/platform/libusb/TestBulkLimit.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/ParamNames.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/VirtualClock.h"
#include "transport/Discovery.h"
#include "transport/Transfers.h"

namespace {

using param_names::PrintTo;
using Fault = EmulatedUsbDevice::RequestFault;
using Request = EmulatedUsbDevice::ProtocolRequest;

// libusb waits in real time, the jobs on the product's clock. Sleeps (the
// erase polls) pass at once; real time runs fast, so the 10 s a vendor request
// is given to answer passes within one 500 ms wait slice. The firmware's erase
// runs on sleeps alone, so which poll sees it finished never depends on how
// fast the machine is.
class FastForwardClock final : public Clock {
 public:
  static constexpr std::uint64_t kSpeedUp = kVendorGiveUpMs / kVendorWaitSliceMs;

  explicit FastForwardClock(VirtualClock& sleeps) : sleeps_(sleeps) {}
  void SleepMs(std::uint32_t ms) override { sleeps_.SleepMs(ms); }
  std::uint64_t NowMs() override {
    const auto real = std::chrono::steady_clock::now() - start_;
    return sleeps_.NowMs() +
           kSpeedUp * static_cast<std::uint64_t>(
                          std::chrono::duration_cast<std::chrono::milliseconds>(real).count());
  }
  std::int64_t CalendarSeconds() override { return sleeps_.CalendarSeconds(); }

 private:
  VirtualClock& sleeps_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

constexpr std::uint32_t kBlocks = 3;
constexpr std::uint32_t kEraseMs = 1500;  // the second poll, at 2000 ms, sees it finished
constexpr std::uint32_t kTestBulkLimitMs = 200;

struct Target {
  const char* name;
  Processor target;
  JobResult (*job)(JobWindow&, const JobRequest&);
  std::uint8_t command;
  std::uint8_t erase;
  std::uint8_t status;
  std::uint8_t address;
  int pollLimit;
  bool dotPerFailedPoll;
};

const Target kDsp{.name = "Dsp",
                  .target = Processor::kDsp,
                  .job = RunUpdateDspJob,
                  .command = cmdUpdateDsp,
                  .erase = reqEraseDsp,
                  .status = reqEraseStatusDsp,
                  .address = reqBlockAddressDsp,
                  .pollLimit = 15,
                  .dotPerFailedPoll = true};
const Target kUi{.name = "Ui",
                 .target = Processor::kUi,
                 .job = RunUpdateUiJob,
                 .command = cmdUpdateUi,
                 .erase = reqEraseUi,
                 .status = reqEraseStatusUi,
                 .address = reqBlockAddressUi,
                 .pollLimit = 25,
                 .dotPerFailedPoll = false};

enum class Step { kConnect, kErase, kPoll, kBulk, kAddress, kRestart };

struct Point {
  Step step;
  int ordinal;  // which poll or block
  Request request;
};

// The update's requests when nothing fails: the DSP's first poll meets the
// erase still running (the firmware stalls it), the UI's reads "busy".
std::vector<Point> Requests(const Target& t) {
  std::vector<Point> points = {{Step::kConnect, 0, {false, reqConnect}},
                               {Step::kErase, 0, {false, t.erase}},
                               {Step::kPoll, 0, {false, t.status}},
                               {Step::kPoll, 1, {false, t.status}}};
  for (int i = 0; i < static_cast<int>(kBlocks); ++i) {
    points.push_back({Step::kBulk, i, {true, 0}});
    points.push_back({Step::kAddress, i, {false, t.address}});
  }
  points.push_back({Step::kRestart, 0, {false, reqRestart}});
  return points;
}

std::vector<Request> RequestsOnly(const std::vector<Point>& points) {
  std::vector<Request> requests;
  for (const Point& p : points) requests.push_back(p.request);
  return requests;
}

struct SweepCase {
  std::string name;
  const Target* target;
  int index;  // of the failed request in Requests(target)
  Point point;
  Fault fault;
};

const char* StepName(Step s) {
  switch (s) {
    case Step::kConnect:
      return "Connect";
    case Step::kErase:
      return "Erase";
    case Step::kPoll:
      return "Poll";
    case Step::kBulk:
      return "Bulk";
    case Step::kAddress:
      return "Address";
    case Step::kRestart:
      return "Restart";
  }
  return "?";
}

const char* FaultName(Fault f) {
  switch (f) {
    case Fault::kStall:
      return "Stall";
    case Fault::kNeverComplete:
      return "NeverCompletes";
    case Fault::kShortReply:
      return "ShortReply";
    case Fault::kUnplug:
      return "Unplug";
  }
  return "?";
}

std::vector<SweepCase> AllCases() {
  std::vector<SweepCase> cases;
  for (const Target* t : {&kDsp, &kUi}) {
    const std::vector<Point> points = Requests(*t);
    for (int i = 0; i < static_cast<int>(points.size()); ++i) {
      const Point& p = points[i];
      for (Fault f : {Fault::kStall, Fault::kNeverComplete, Fault::kShortReply, Fault::kUnplug}) {
        // Only the status polls read a reply.
        if (f == Fault::kShortReply && p.step != Step::kPoll) continue;
        std::string name = std::string(t->name) + "_" + StepName(p.step);
        if (p.step == Step::kPoll || p.step == Step::kBulk || p.step == Step::kAddress) {
          name += std::to_string(p.ordinal);
        }
        cases.push_back({name + "_" + FaultName(f), t, i, p, f});
      }
    }
  }
  return cases;
}

// What the job must show and do after the case's failure.
struct Expected {
  std::string lastLine;
  std::optional<std::string> eraseLine;
  int restarts = 0;
  std::vector<Request> requests;  // everything that reached the device
  int discards = 0;               // URBs the host had to cancel
  std::chrono::milliseconds limit{0};
  JobStep stoppedAt = JobStep::kNone;  // what the job tells the front end
  std::uint32_t blocksWritten = 0;
  // A block's failure: its address turned down by a device that is still
  // there, or a device that has left (then nothing was refused).
  bool blockRefused = false;
  bool deviceLeft = false;
};

Expected Expect(const SweepCase& c) {
  const Target& t = *c.target;
  const std::vector<Point> points = Requests(t);
  const std::vector<Request> all = RequestsOnly(points);
  const bool unplug = c.fault == Fault::kUnplug;
  const bool never = c.fault == Fault::kNeverComplete;
  Expected e;
  e.discards = never ? 1 : 0;
  // Up to the failed request; after it only the close-down's restart, which
  // cannot reach a device that is gone.
  e.requests.assign(all.begin(), all.begin() + c.index + 1);
  if (!unplug && c.point.step != Step::kRestart) e.requests.push_back({false, reqRestart});
  e.restarts = unplug || c.point.step == Step::kRestart ? 0 : 1;
  // Every case ends well within a second or two; one that waits for a request
  // that never ends has that wait on top (one 500 ms slice for a vendor
  // request, the shortened limit for a bulk transfer).
  e.limit = std::chrono::milliseconds(3000);
  if (never)
    e.limit += std::chrono::milliseconds(c.point.step == Step::kBulk ? kTestBulkLimitMs
                                                                     : kVendorWaitSliceMs);

  const std::string dots = t.dotPerFailedPoll ? "." : "";
  switch (c.point.step) {
    case Step::kConnect:
      e.lastLine = "Trying to establish connection...Error!";
      e.stoppedAt = JobStep::kConnect;
      break;
    case Step::kErase:
      e.lastLine = "Send erase command...Error!";
      e.stoppedAt = JobStep::kEraseRequest;
      break;
    case Step::kPoll:
      if (unplug) {
        // Every poll from here on fails: the wait runs to its end.
        std::string line = "Waiting erase completion...";
        for (int i = 0; i < t.pollLimit; ++i) line += dots;
        e.lastLine = line + "Error!";
        e.eraseLine = e.lastLine;
        e.stoppedAt = JobStep::kEraseWait;
        break;
      }
      // The wait goes on; a failed last poll costs one poll more.
      e.requests = all;
      if (c.point.ordinal == 1) e.requests.insert(e.requests.begin() + c.index, {false, t.status});
      e.eraseLine =
          "Waiting erase completion..." + dots + (c.point.ordinal == 1 ? dots : "") + "Done.";
      e.lastLine = "Restart to normal mode...Done.";
      e.restarts = 1;
      e.blocksWritten = kBlocks;
      break;
    case Step::kBulk:
    case Step::kAddress:
      e.lastLine = "Write firmware...Error!";
      e.stoppedAt = JobStep::kWriteBlocks;
      e.blocksWritten = static_cast<std::uint32_t>(c.point.ordinal);  // those before it
      e.deviceLeft = unplug;
      // Only a stall is a refusal; an address request never answered is not.
      e.blockRefused = c.point.step == Step::kAddress && c.fault == Fault::kStall;
      break;
    case Step::kRestart:
      e.lastLine = "Restart to normal mode...Error!";
      e.stoppedAt = JobStep::kRestart;
      e.blocksWritten = kBlocks;
      break;
  }
  return e;
}

class FaultSweepFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EmulatedUsbBus::InMockEnvironment()) << "run under libumockdev-preload.so.0";
    firmware_ = std::make_shared<BootloaderFirmware>(sleeps_);
    firmware_->SetProductString(BootloaderId);
    for (Processor target : {Processor::kDsp, Processor::kUi}) {
      BootloaderFirmware::EraseBehaviour erase = firmware_->GetEraseBehaviour(target);
      erase.durationMs = kEraseMs;
      firmware_->SetEraseBehaviour(target, erase);
    }
    device_ = &bus_.AddDevice({1, 3}, firmware_);
    platform_ = std::make_unique<LibusbPlatform>();
    SetActivePlatform(platform_.get());
    image_ = images_.Write("image.bin", PatternBytes(kBlocks * FlashBlockSize));
  }
  void TearDown() override {
    SetActivePlatform(nullptr);
    platform_.reset();
  }

  // Runs the job, on this thread or on the worker; the real time it took.
  std::chrono::milliseconds Run(const Target& t, RecordingWindow& window, JobResult* outcome,
                                bool onWorker = false) {
    const auto start = std::chrono::steady_clock::now();
    *outcome = onWorker ? RunOnWorker(t, window) : t.job(window, window.Request());
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }

  static bool WaitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // As the window runs it: the code posted to the mailbox, the job on the
  // worker thread, this thread waiting as the UI thread does, then the stop.
  JobResult RunOnWorker(const Target& t, RecordingWindow& window) {
    WorkerForm = &window;
    Worker worker;
    worker.Resume();
    // Once it has polled, it has cleared the mailbox at its start.
    EXPECT_TRUE(WaitFor([&] { return sleeps_.SleptMs() > 0; }));
    PostCommand(t.command, window.Request());
    EXPECT_TRUE(WaitFor(
        [&] { return worker.LastOutcome() != JobOutcome::kNone && PeekCommand() == cmdIdle; }));
    PostCommand(cmdStop);
    EXPECT_TRUE(WaitFor([&] { return PeekCommand() == cmdIdle; }));
    worker.EndCooperatively();
    WorkerForm = nullptr;
    return worker.LastResult();
  }

  static std::optional<std::string> LineStartingWith(const std::vector<std::string>& lines,
                                                     const std::string& start) {
    for (const std::string& line : lines) {
      if (line.rfind(start, 0) == 0) return line;
    }
    return std::nullopt;
  }

  // A small real pause per sleep keeps the idle worker from spinning a core.
  VirtualClock sleeps_{50};
  FastForwardClock clock_{sleeps_};
  ScopedActiveClock activeClock_{clock_};
  ScopedBulkLimit bulkLimit_{kTestBulkLimitMs};
  EmulatedUsbBus bus_;
  std::shared_ptr<BootloaderFirmware> firmware_;
  EmulatedUsbDevice* device_ = nullptr;
  std::unique_ptr<LibusbPlatform> platform_;
  ImageFolder images_;
  std::string image_;
};

class FaultFreeUpdate : public FaultSweepFixture,
                        public ::testing::WithParamInterface<const Target*> {};

// The sweep's request numbering holds only if a clean update sends exactly
// these requests.
TEST_P(FaultFreeUpdate, SendsTheSweptRequestsInOrder) {
  const Target& t = *GetParam();
  RecordingWindow window(image_);
  JobResult outcome;
  Run(t, window, &outcome);
  EXPECT_EQ(outcome.outcome, JobOutcome::kSucceeded);
  EXPECT_EQ(outcome.blocksWritten, kBlocks);
  const std::vector<std::string> lines = FinishedLines(window);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Restart to normal mode...Done.");
  EXPECT_EQ(LineStartingWith(lines, "Waiting erase completion"),
            std::string("Waiting erase completion...") + (t.dotPerFailedPoll ? "." : "") + "Done.");
  EXPECT_EQ(device_->ProtocolRequests(), RequestsOnly(Requests(t)));
  EXPECT_EQ(firmware_->RestartCount(), 1);
  const std::vector<std::uint8_t> flash = firmware_->Flash(t.target);
  const std::vector<std::uint8_t> image = PatternBytes(kBlocks * FlashBlockSize);
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  ExpectNothingOpen(*platform_, *device_);
}

INSTANTIATE_TEST_SUITE_P(Targets, FaultFreeUpdate, ::testing::Values(&kDsp, &kUi),
                         [](const ::testing::TestParamInfo<const Target*>& info) {
                           return std::string(info.param->name);
                         });

class FaultSweep : public FaultSweepFixture, public ::testing::WithParamInterface<SweepCase> {
 protected:
  void Check(bool onWorker) {
    const SweepCase& c = GetParam();
    const Expected e = Expect(c);
    device_->FailRequest(c.index, c.fault);
    RecordingWindow window(image_);
    JobResult outcome;
    const std::chrono::milliseconds took = Run(*c.target, window, &outcome, onWorker);

    const std::vector<std::string> lines = FinishedLines(window);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), e.lastLine);
    EXPECT_EQ(outcome.outcome, e.lastLine == "Restart to normal mode...Done."
                                   ? JobOutcome::kSucceeded
                                   : JobOutcome::kFailed);
    EXPECT_EQ(outcome.stoppedAt, e.stoppedAt);
    EXPECT_EQ(outcome.blocksWritten, e.blocksWritten);
    EXPECT_EQ(outcome.blockRefused, e.blockRefused);
    EXPECT_EQ(outcome.deviceLeft, e.deviceLeft);
    if (e.eraseLine) {
      EXPECT_EQ(LineStartingWith(lines, "Waiting erase completion"), e.eraseLine);
    }
    EXPECT_EQ(firmware_->RestartCount(), e.restarts);
    EXPECT_EQ(device_->ProtocolRequests(), e.requests);
    EXPECT_EQ(device_->DiscardCount(), e.discards);
    EXPECT_LE(took.count(), e.limit.count()) << "the job took " << took.count() << " ms";
    ExpectNothingOpen(*platform_, *device_);
  }
};

TEST_P(FaultSweep, EndsWithItsLineRestartsWhereDueAndLeavesNothingOpen) {
  Check(false);
}

// The same on the worker thread, for ThreadSanitizer: the job's libusb calls
// are made there while another thread posts and waits.
TEST_P(FaultSweep, OnTheWorkerEndsAlike) {
  Check(true);
}

INSTANTIATE_TEST_SUITE_P(EveryRequestEveryWay, FaultSweep, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                           return info.param.name;
                         });

}  // namespace
