// A session recorded over the simulated device and replayed without it: the
// same log and outcome for every way a session can go; a replay that differs
// ends with the job's failure and names the first difference; what a
// recording holds of the image (digests, never bytes).

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bootloader/Requests.h"
#include "jobs/Jobs.h"
#include "platform/crypto/Digests.h"
#include "recording/Hex.h"
#include "recording/RecordingPlatform.h"
#include "recording/RecordingReader.h"
#include "recording/RecordingWriter.h"
#include "recording/ReplayPlatform.h"
#include "sim/SimPlatform.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/ParamNames.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TextFile.h"
#include "tests/support/VirtualClock.h"

namespace {

using param_names::PrintTo;
using Job = JobResult (*)(JobWindow&, const JobRequest&);

// What a recorded and a replayed run are compared by. The elapsed time is read from the virtual
// clock and matters only to the test of recorded delays.
struct Session {
  std::vector<std::string> log;
  JobOutcome outcome = JobOutcome::kNone;
  std::uint64_t elapsedMs = 0;
};

// Binary mode keeps line ends as they are on Windows too. The stream is a temporary that closes at
// the end of the statement, so the file is complete when the caller goes on to read it.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A newline at the end gives no extra empty line: "a\nb\n" yields two lines. The size is therefore
// the number of lines in the recording, header included.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Undoes SplitLines for text that ends in a newline, the last line being terminated like the
// others.
std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class RecordReplayTest : public ::testing::Test {
 protected:
  std::string File(const std::string& name) const { return images_.Path(name).string(); }

  // The default seed of 7 is also the value by which the Divergences test tells that the replay
  // uses the recorded image.
  std::string Image(const std::string& name, std::size_t bytes, std::uint32_t seed = 7) {
    return images_.Write(name, PatternBytes(bytes, seed));
  }

  // The job reaches its device through the active platform, which is global state. It is set just
  // for the job and cleared before returning, because the callers pass platforms that live no
  // longer than their own scope.
  Session Run(DevicePlatform& platform, Job job, const std::string& image) {
    SetActivePlatform(&platform);
    RecordingWindow window(image);
    Session session;
    const std::uint64_t start = clock_.NowMs();
    session.outcome = job(window, window.Request()).outcome;
    session.elapsedMs = clock_.NowMs() - start;
    session.log = window.LogLines();
    SetActivePlatform(nullptr);
    return session;
  }

  // Runs the job on the simulated device through a recorder. The recorder is local, so it is gone
  // when this returns and the callers can read or edit the file freely. Naming reqConnect here is
  // what makes its entries come out marked as having a value set at run time.
  Session Record(SimPlatform& sim, Job job, const std::string& image, const std::string& file) {
    RecordingPlatform::Options options;
    options.header.program = "tests";
    options.header.programVersion = "0";
    options.header.command = {"job", image};
    options.runTimeValueRequests = {reqConnect};
    RecordingPlatform recorder(sim, file, options);
    EXPECT_TRUE(recorder.Started());
    Session session = Run(recorder, job, image);
    EXPECT_FALSE(recorder.WriteFailed());
    return session;
  }

  // Runs the job against the recording alone. The difference is overwritten on each call, with
  // nullopt when there was none, so one variable can serve several replays. Without timing, the
  // recorded delays are not kept.
  Session Replay(const std::string& file, Job job, const std::string& image,
                 std::optional<std::string>* difference, bool timing = false) {
    ParsedRecording recording = ReadRecordingFile(file);
    EXPECT_TRUE(recording.ok) << recording.error;
    ReplayPlatform player(std::move(recording), timing);
    Session session = Run(player, job, image);
    // Must follow the job and precede FirstDifference: only the end of the session shows that
    // recorded requests were left over, and those count as a difference too.
    player.Finish();
    *difference = player.FirstDifference();
    return session;
  }

  // activeClock_ is built from this clock, so the clock has to be declared first; it is then also
  // destroyed last.
  VirtualClock clock_;
  ScopedActiveClock activeClock_{clock_};
  ImageFolder images_;
};

// --- Round trips ----------------------------------------------------------------

struct Scenario {
  // One way a session can go. The outcome is the one the recording run must have, and many of
  // these are failures, since a replay has to reproduce those as faithfully as a success.
  const char* name;
  Job job;
  std::size_t imageBytes;
  // Runs on the simulated bus before recording starts; null leaves the bus as it was built.
  std::function<void(SimPlatform&)> arrange;
  JobOutcome outcome;
  bool demoDevice = true;  // false: the bus holds only what arrange adds
};

class RoundTrip : public RecordReplayTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(RoundTrip, TheReplayGivesTheRecordedLogAndOutcome) {
  const Scenario& s = GetParam();
  std::unique_ptr<SimPlatform> sim =
      s.demoDevice ? SimPlatform::MakeDemo(clock_) : std::make_unique<SimPlatform>(clock_);
  if (s.arrange) s.arrange(*sim);
  const std::string image = Image("image.bin", s.imageBytes);
  const Session recorded = Record(*sim, s.job, image, File("r.jsonl"));
  // Checked before the replay, so that a scenario which no longer provokes its outcome fails here
  // instead of passing because both runs agree.
  ASSERT_EQ(recorded.outcome, s.outcome) << ::testing::PrintToString(recorded.log);
  EXPECT_EQ(sim->AbandonedRequestCount(), 0);
  sim.reset();  // the replay needs no device

  std::optional<std::string> difference;
  const Session replayed = Replay(File("r.jsonl"), s.job, image, &difference);
  // The three checks complement each other: the first covers the requests sent to the device, the
  // others what the job made of the answers.
  EXPECT_EQ(difference, std::nullopt);
  EXPECT_EQ(replayed.log, recorded.log);
  EXPECT_EQ(replayed.outcome, recorded.outcome);
}

// Builds a rule that aims at one request code, such as reqConnect, or at a kind of request: the
// bulk faults leave bRequest empty and give kBulk instead.
SimFaultRule Fault(SimFault fault, std::optional<std::uint8_t> bRequest,
                   std::optional<SimRequestKind> kind = std::nullopt, int times = 1) {
  SimFaultRule rule{fault};
  rule.bRequest = bRequest;
  rule.kind = kind;
  rule.times = times;
  return rule;
}

// The rule is captured by value because the returned function runs later, inside the test, when
// the parameter no longer exists.
std::function<void(SimPlatform&)> Inject(SimFaultRule rule) {
  return [rule](SimPlatform& sim) { sim.InjectFault(rule); };
}

// Not a whole number of blocks: three full ones and 100 bytes more, so the block loop also meets a
// last block that the image only partly fills.
constexpr std::size_t kFewBlocks = 3 * FlashBlockSize + 100;

// The cases move through a session in turn: listing, opening, connecting, erasing, polling and
// sending blocks. A fault does not always mean failure: ConnectCompletesAtOnce only changes how
// the request ends, and the update still succeeds. The last argument turns the names into test
// names, so they have to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Sessions, RoundTrip,
    ::testing::Values(
        Scenario{"Detect", RunDetectJob, 0, nullptr, JobOutcome::kSucceeded},
        Scenario{"DetectShortIdentityRecord", RunDetectJob, 0,
                 Inject(Fault(SimFault::kShortReply, reqDetailsRead)), JobOutcome::kFailed},
        Scenario{"DetectNoListAtAll", RunDetectJob, 0,
                 [](SimPlatform& sim) { sim.SetListFails(true); }, JobOutcome::kFailed},
        Scenario{"DetectDeviceThisUserMayNotOpen", RunDetectJob, 0,
                 [](SimPlatform& sim) {
                   // With demoDevice false this is the only device on the bus, so the job has no
                   // other one to open after the refusal.
                   SimDeviceSpec spec;
                   spec.opens = false;
                   spec.refusal = OpenFailure::kAccessDenied;
                   sim.AddDevice(spec);
                 },
                 JobOutcome::kFailed, /*demoDevice=*/false},
        Scenario{"DetectEmptyBus", RunDetectJob, 0, nullptr, JobOutcome::kFailed,
                 /*demoDevice=*/false},
        Scenario{"UpdateDsp", RunUpdateDspJob, kFewBlocks, nullptr, JobOutcome::kSucceeded},
        Scenario{"UpdateUi", RunUpdateUiJob, 2 * FlashBlockSize, nullptr, JobOutcome::kSucceeded},
        Scenario{"StalledStatusPoll", RunUpdateDspJob, kFewBlocks,
                 Inject(Fault(SimFault::kCompleteWithFailure, reqEraseStatusDsp, std::nullopt, -1)),
                 JobOutcome::kFailed},
        Scenario{"UnplugInTheBlockLoop", RunUpdateDspJob, kFewBlocks,
                 Inject(Fault(SimFault::kDeviceGone, std::nullopt, SimRequestKind::kBulk)),
                 JobOutcome::kFailed},
        Scenario{"HungBulkTransfer", RunUpdateUiJob, kFewBlocks,
                 Inject(Fault(SimFault::kNeverComplete, std::nullopt, SimRequestKind::kBulk)),
                 JobOutcome::kFailed},
        Scenario{"EraseNeverAnswered", RunUpdateDspJob, kFewBlocks,
                 Inject(Fault(SimFault::kNeverComplete, reqEraseDsp)), JobOutcome::kFailed},
        Scenario{"WaitFailsOnConnect", RunUpdateDspJob, kFewBlocks,
                 Inject(Fault(SimFault::kWaitFails, reqConnect)), JobOutcome::kFailed},
        Scenario{"EraseRefused", RunUpdateUiJob, kFewBlocks,
                 Inject(Fault(SimFault::kRefuseAtSubmit, reqEraseUi)), JobOutcome::kFailed},
        Scenario{"ConnectCompletesAtOnce", RunUpdateDspJob, kFewBlocks,
                 Inject(Fault(SimFault::kCompleteAtOnce, reqConnect)), JobOutcome::kSucceeded},
        Scenario{"NoCompletionToBeHad", RunUpdateDspJob, kFewBlocks,
                 [](SimPlatform& sim) { sim.SetCompletionCreationFails(true); },
                 JobOutcome::kFailed}),
    [](const auto& info) { return std::string(info.param.name); });

// --- What a recording holds -------------------------------------------------------

TEST_F(RecordReplayTest, BulkDataIsRecordedAsItsDigestOnly) {
  std::unique_ptr<SimPlatform> sim = SimPlatform::MakeDemo(clock_);
  // Seven bytes past two blocks, so that the third block is nearly all padding and its digest
  // shows what was really sent.
  const std::vector<std::uint8_t> bytes = PatternBytes(2 * FlashBlockSize + 7);
  const std::string image = images_.Write("secret.bin", bytes);
  ASSERT_EQ(Record(*sim, RunUpdateDspJob, image, File("r.jsonl")).outcome, JobOutcome::kSucceeded);

  const std::string text = ReadWholeFile(File("r.jsonl"));
  std::vector<std::uint8_t> padded = bytes;
  // The job sends whole blocks, so the expected third digest covers the last 7 image bytes
  // followed by zeros up to the block size.
  padded.resize(3 * FlashBlockSize, 0x00);
  // Looks for the image as hex in steps of eight bytes. The bound keeps each piece inside the
  // image, so a shorter tail is not searched. Eight bytes are long enough that a chance match with
  // other hex in the file is most unlikely.
  for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    ASSERT_EQ(text.find(ToHex(std::span(bytes).subspan(at, 8))), std::string::npos)
        << "image bytes at " << at << " appear in the recording";
  }
  const ParsedRecording parsed = ParseRecording(text);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  std::vector<std::string> digests;
  // Entries keep the order of the session, so the first digest belongs to the first block and can
  // be compared by index below.
  for (const RecordedEntry& e : parsed.entries) {
    if (e.op == RecordedOp::kBulk) digests.push_back(e.sha256);
  }
  ASSERT_EQ(digests.size(), 3u);
  for (std::size_t block = 0; block < 3; ++block) {
    EXPECT_EQ(digests[block],
              Sha256Hex(std::span(padded).subspan(block * FlashBlockSize, FlashBlockSize)));
  }
  EXPECT_EQ(parsed.header.command, (std::vector<std::string>{"job", image}));
}

TEST_F(RecordReplayTest, TheIdentityRecordAndTheConnectRequestAreMarked) {
  std::unique_ptr<SimPlatform> sim = SimPlatform::MakeDemo(clock_);
  ASSERT_EQ(Record(*sim, RunDetectJob, "", File("detect.jsonl")).outcome, JobOutcome::kSucceeded);
  ASSERT_EQ(Record(*sim, RunUpdateDspJob, Image("i.bin", 10), File("update.jsonl")).outcome,
            JobOutcome::kSucceeded);

  const ParsedRecording detect = ReadRecordingFile(File("detect.jsonl"));
  ASSERT_TRUE(detect.ok) << detect.error;
  // The record is found by its size: an end entry that brought back exactly kDeviceDetailsSize
  // bytes.
  const auto details = std::find_if(detect.entries.begin(), detect.entries.end(), [](auto& e) {
    return e.op == RecordedOp::kEnd && e.in.size() == kDeviceDetailsSize;
  });
  ASSERT_NE(details, detect.entries.end()) << "the identity record is in the recording";
  // Replies are kept byte for byte, unlike bulk data, so the text inside the identity record can
  // be searched directly.
  const std::string record(details->in.begin(), details->in.end());
  EXPECT_NE(record.find("A1B2C3"), std::string::npos);

  const ParsedRecording update = ReadRecordingFile(File("update.jsonl"));
  ASSERT_TRUE(update.ok) << update.error;
  int marked = 0;
  for (const RecordedEntry& e : update.entries) {
    if (e.op != RecordedOp::kControl) continue;
    // Holds in both directions: a connect request without the mark fails, and so does a mark on
    // another control request.
    EXPECT_EQ(e.valueAtRunTime, e.setup.bRequest == reqConnect) << FormatEntryLine(e);
    marked += e.valueAtRunTime ? 1 : 0;
  }
  // Needed beside the check in the loop, which would also pass if the recording held no connect
  // request at all.
  EXPECT_EQ(marked, 1);
}

// Counts the lines after each step: 1 for the header on construction, 3 after a list and an open,
// 4 after the close. A recorder that held lines back until its end would fail the counts in
// between.
TEST_F(RecordReplayTest, EveryLineIsInTheFileAsSoonAsItsRequestHasBeenAnswered) {
  std::unique_ptr<SimPlatform> sim = SimPlatform::MakeDemo(clock_);
  RecordingPlatform::Options options;
  options.header.command = {"detect"};
  RecordingPlatform recorder(*sim, File("live.jsonl"), options);
  EXPECT_EQ(SplitLines(ReadWholeFile(File("live.jsonl"))).size(), 1u) << "the header comes first";
  recorder.ListCandidates(BootloaderInterfaceClass);
  const OpenResult opened = recorder.OpenPath("\\\\?\\sim#vela#0");
  ASSERT_EQ(opened.failure, OpenFailure::kNone);
  // Read while the recorder still holds the file open, as after a crash.
  const std::vector<std::string> lines = SplitLines(ReadWholeFile(File("live.jsonl")));
  // Index 0 is the header and index 1 the listing, so the open is at index 2.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find(R"("op":"open")"), std::string::npos) << lines[2];
  recorder.Close(opened.handle);
  EXPECT_EQ(SplitLines(ReadWholeFile(File("live.jsonl"))).size(), 4u);
}

TEST_F(RecordReplayTest, ARecordingThatCannotBeCreatedSaysSoAndRecordsNothing) {
  std::unique_ptr<SimPlatform> sim = SimPlatform::MakeDemo(clock_);
  // The folder does not exist, so the file cannot be created. The recorder then has to keep
  // passing calls on to the device: a recording that fails must not cost the user the session.
  RecordingPlatform recorder(*sim, File("no-such-folder/r.jsonl"), {});
  EXPECT_FALSE(recorder.Started());
  EXPECT_TRUE(recorder.ListCandidates(BootloaderInterfaceClass).has_value())
      << "the session still reaches the device";
}

// --- Differences ------------------------------------------------------------------

struct Divergence {
  // One way for a replay to leave its recording: another image, another job, or a recording cut
  // short. The report is checked by its beginning and by a piece it must contain, so that its less
  // interesting parts need not be spelled out.
  const char* name;
  Job recordedJob;
  Job replayedJob;
  std::uint32_t replayedSeed;  // of the replayed image (7: the recorded one)
  // Requests count from 1 after the header, so the number of lines kept is also the number of the
  // first request missing: 5 keeps the header and requests 1 to 4, and the replay stops at request
  // 5.
  std::size_t keepLines;       // of the recording, header included; 0: all
  std::string difference;      // what the report starts with (the request number follows)
  std::string named;           // and what it must name
  std::string lastLine;        // the job's own failure line
};

class Divergences : public RecordReplayTest, public ::testing::WithParamInterface<Divergence> {};

TEST_P(Divergences, EndTheJobWithItsFailureAndNameTheFirstDifference) {
  const Divergence& d = GetParam();
  std::unique_ptr<SimPlatform> sim = SimPlatform::MakeDemo(clock_);
  const std::string recordedImage = Image("recorded.bin", kFewBlocks);
  // The recording itself must be of a good session, so that the failure seen below can only come
  // from the replay.
  ASSERT_EQ(Record(*sim, d.recordedJob, recordedImage, File("r.jsonl")).outcome,
            JobOutcome::kSucceeded);
  if (d.keepLines != 0) {
    std::vector<std::string> lines = SplitLines(ReadWholeFile(File("r.jsonl")));
    // Cuts from the end, so the header survives and the file still parses. keepLines must not
    // exceed the lines recorded, because resize would then add empty ones.
    lines.resize(d.keepLines);
    WriteText(File("r.jsonl"), JoinLines(lines));
  }
  // Another seed writes a second file of the same length, so the number of blocks stays the same
  // and the replay first differs in the digest of a block.
  const std::string replayedImage =
      d.replayedSeed == 7 ? recordedImage : Image("other.bin", kFewBlocks, d.replayedSeed);

  std::optional<std::string> difference;
  const Session replayed = Replay(File("r.jsonl"), d.replayedJob, replayedImage, &difference);
  // The job is not told of the difference; it sees a request that fails and ends in its usual way,
  // which is why its last log line is an ordinary error message.
  EXPECT_EQ(replayed.outcome, JobOutcome::kFailed);
  ASSERT_TRUE(difference.has_value());
  EXPECT_EQ(difference->substr(0, d.difference.size()), d.difference) << *difference;
  EXPECT_NE(difference->find(d.named), std::string::npos) << *difference;
  ASSERT_FALSE(replayed.log.empty());
  EXPECT_EQ(replayed.log.back(), d.lastLine) << ::testing::PrintToString(replayed.log);
}

// In a setup the second number is the request code. OtherCommand shares opening and connect with
// the recording, so request 10, the erase, is the first to differ: 77 recorded, 126 sent. A
// detection and an update part sooner, at request 8, where 16 was recorded and the update sends 80
// to connect. With 11 lines kept, the erase at request 10 is still matched and submitted, and it
// is the wait for it that finds the recording at its end.
INSTANTIATE_TEST_SUITE_P(
    Cases, Divergences,
    ::testing::Values(
        // Lines 1-7 open the device, 8-9 connect, 10-11 erase, then the status polls.
        Divergence{"OtherImage", RunUpdateDspJob, RunUpdateDspJob, 99, 0, "request ",
                   R"(recorded {"op":"bulk","h":1,"c":)", "Write firmware...Error!"},
        Divergence{
            "OtherCommand", RunUpdateDspJob, RunUpdateUiJob, 7, 0,
            R"(request 10: recorded {"op":"control","h":1,"c":2,"setup":[64,77,0,0,0]}, sent {"op":"control","h":1,"c":2,"setup":[64,126,0,0,0]})",
            "", "Send erase command...Error!"},
        Divergence{"DetectReplayedAsAnUpdate", RunDetectJob, RunUpdateDspJob, 7, 0,
                   R"(request 8: recorded {"op":"control","h":1,"c":1,"setup":[64,16,0,0,0]})",
                   R"("setup":[64,80,)", "Trying to establish connection...Error!"},
        Divergence{"CutShortInTheOpening", RunUpdateDspJob, RunUpdateDspJob, 7, 5,
                   "request 5: recorded nothing (the recording ends), sent "
                   R"({"op":"descriptor","h":1,"type":2,"capacity":9})",
                   "", "Trying to establish connection...Error!"},
        Divergence{"CutShortAfterASubmission", RunUpdateDspJob, RunUpdateDspJob, 7, 11,
                   R"(request 11: recorded nothing (the recording ends), sent {"op":"wait","c":2})",
                   "", "Send erase command...Error!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordReplayTest, ARecordedRequestThatIsNeverSentIsADifference) {
  std::unique_ptr<SimPlatform> sim = SimPlatform::MakeDemo(clock_);
  ASSERT_EQ(Record(*sim, RunDetectJob, "", File("r.jsonl")).outcome, JobOutcome::kSucceeded);
  std::vector<std::string> lines = SplitLines(ReadWholeFile(File("r.jsonl")));
  const std::size_t n = lines.size();
  lines.push_back(R"({"n":)" + std::to_string(n) + R"(,"dt":0,"op":"close","h":1})");
  WriteText(File("r.jsonl"), JoinLines(lines));

  std::optional<std::string> difference;
  const Session replayed = Replay(File("r.jsonl"), RunDetectJob, "", &difference);
  // The extra close comes after the last thing the job does, so no request of the job fails to
  // match. Only the Finish call in Replay can notice it.
  EXPECT_EQ(replayed.outcome, JobOutcome::kSucceeded) << "the job itself saw nothing wrong";
  EXPECT_EQ(difference,
            "request " + std::to_string(n) +
                R"(: recorded {"op":"close","h":1}, sent nothing more (the session ended))");
}

// --- Timing and transfers that never end --------------------------------------------

TEST_F(RecordReplayTest, RecordedDelaysAreKeptOnlyWhenAskedFor) {
  std::unique_ptr<SimPlatform> sim = SimPlatform::MakeDemo(clock_);
  // Gives each request a delay on the virtual clock, so that the recording holds times worth
  // keeping or dropping.
  sim->SetRequestLatencyMs(40);
  const std::string image = Image("image.bin", 8 * FlashBlockSize);
  const Session recorded = Record(*sim, RunUpdateDspJob, image, File("r.jsonl"));
  ASSERT_EQ(recorded.outcome, JobOutcome::kSucceeded);

  std::optional<std::string> difference;
  // Both replays read the same file and differ in the timing flag alone; the logs have to match in
  // either case.
  const Session timed = Replay(File("r.jsonl"), RunUpdateDspJob, image, &difference, true);
  EXPECT_EQ(difference, std::nullopt);
  const Session atOnce = Replay(File("r.jsonl"), RunUpdateDspJob, image, &difference, false);
  EXPECT_EQ(difference, std::nullopt);
  EXPECT_EQ(timed.log, recorded.log);
  EXPECT_EQ(atOnce.log, recorded.log);
  // 16 transfers in the block loop alone took 40 ms each.
  EXPECT_NEAR(static_cast<double>(timed.elapsedMs), static_cast<double>(recorded.elapsedMs),
              recorded.elapsedMs * 0.02);
  // 16 transfers of 40 ms make 640 ms, the least that a replay without delays has to save.
  EXPECT_LE(atOnce.elapsedMs + 16 * 40, recorded.elapsedMs);
}

TEST_F(RecordReplayTest, AHungBulkTransferStaysPendingUntilCancelled) {
  std::unique_ptr<SimPlatform> sim = SimPlatform::MakeDemo(clock_);
  sim->InjectFault(Fault(SimFault::kNeverComplete, std::nullopt, SimRequestKind::kBulk));
  const std::string image = Image("image.bin", kFewBlocks);
  ASSERT_EQ(Record(*sim, RunUpdateDspJob, image, File("r.jsonl")).outcome, JobOutcome::kFailed);

  const ParsedRecording parsed = ReadRecordingFile(File("r.jsonl"));
  ASSERT_TRUE(parsed.ok);
  // Finds the end entry that directly follows a bulk entry. The test against the front comes
  // before the step back to the previous element, since the first entry has none; the pointer step
  // relies on the entries lying next to each other in memory.
  const auto end = std::find_if(parsed.entries.begin(), parsed.entries.end(), [&](auto& e) {
    return e.op == RecordedOp::kEnd && &e != &parsed.entries.front() &&
           (&e - 1)->op == RecordedOp::kBulk;
  });
  ASSERT_NE(end, parsed.entries.end());
  // The request did not end by itself: the last thing the recording saw of it is the cancel, and
  // the replay has to keep it pending up to there.
  EXPECT_FALSE(end->ended);
  ASSERT_FALSE(end->seen.empty());
  EXPECT_EQ(end->seen.back().kind, Observation::Kind::kCancel);

  std::optional<std::string> difference;
  // The clock's total already includes the recording run, so only the growth during the replay
  // counts.
  const std::uint64_t slept = clock_.SleptMs();
  const Session replayed = Replay(File("r.jsonl"), RunUpdateDspJob, image, &difference);
  EXPECT_EQ(difference, std::nullopt);
  // The replay runs without recorded delays and still uses up the whole limit, because it is the
  // job's own waiting on a pending transfer that moves the clock.
  EXPECT_GE(clock_.SleptMs() - slept, 10000u) << "the bulk limit ran out on the clock";
}

// A request that never answers is waited for in 500 ms slices until 10 s have
// passed on the clock: how many slices that takes is the clock's business, so
// a recording with more or fewer of them replays alike.
TEST_F(RecordReplayTest, TheNumberOfTimedOutWaitsBeforeACancelMayDiffer) {
  std::unique_ptr<SimPlatform> sim = SimPlatform::MakeDemo(clock_);
  sim->InjectFault(Fault(SimFault::kNeverComplete, reqEraseDsp));
  const std::string image = Image("image.bin", kFewBlocks);
  const Session recorded = Record(*sim, RunUpdateDspJob, image, File("r.jsonl"));
  ASSERT_EQ(recorded.outcome, JobOutcome::kFailed);
  const std::string text = ReadWholeFile(File("r.jsonl"));
  // The comma belongs to the pattern, so that whole array elements are removed or inserted and the
  // line remains valid JSON. One always follows, because the cancel comes after the waits.
  const std::string wait = R"(["wait",500,"timed-out"],)";
  // Guards the edits below: if the recording wrote its waits in another form, find would give no
  // position to edit at.
  ASSERT_NE(text.find(wait + wait + wait), std::string::npos) << text;

  // Ten seconds in slices of 500 ms make about 20 waits, so taking five away still leaves a run of
  // them before the cancel, and adding five gives more than the job will ask for.
  for (const int change : {-5, +5}) {
    std::string edited = text;
    const std::size_t at = edited.find(wait);
    if (change < 0) {
      edited.erase(at, wait.size() * 5);
    } else {
      // Inserting at the same position each time puts the copies in front of the existing run,
      // which keeps them all in one row.
      for (int i = 0; i < change; ++i) edited.insert(at, wait);
    }
    WriteText(File("edited.jsonl"), edited);
    std::optional<std::string> difference;
    const Session replayed = Replay(File("edited.jsonl"), RunUpdateDspJob, image, &difference);
    // The replay must neither miss the removed waits nor report the added ones as never sent; what
    // it holds the job to is the cancel that follows.
    EXPECT_EQ(difference, std::nullopt) << change;
    EXPECT_EQ(replayed.log, recorded.log) << change;
  }
}

}  // namespace
