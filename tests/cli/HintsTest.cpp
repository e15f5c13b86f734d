// What the command line says on standard error after a job that did not
// succeed: why an image was refused, what to check when no device answered,
// and the state an update left the processor in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bootloader/Requests.h"
#include "cli/Hints.h"
#include "devices/DeviceChoice.h"
#include "jobs/CommandMailbox.h"

namespace {

// Checks the text JobHints gives for a job's result and the lines UnitHints gives for a station's
// unit. Stopped makes a result with an outcome, a step and a flash base; Refused, PartlyWritten
// and WrongHardware start from it and add the fields their hints are worded from. kCases pairs
// such results with HintFacts and the expected text, and HintTable puts the prefix on each line of
// that text before comparing. The last test covers KnownFlashSize, which tells whether a flash
// size is known for the chosen device.
JobResult Stopped(JobOutcome outcome, JobStep step, std::uint32_t base = kDspFlashBase) {
  JobResult r(outcome);
  r.stoppedAt = step;
  r.flashBase = base;
  return r;
}

// The sizes are filled in for each problem, but the expected texts quote them only where they
// explain the refusal: 23 of 4096 bytes for kReadShort. The other cases thus also check that
// unrelated numbers stay out of the text.
JobResult Refused(ImageProblem problem) {
  JobResult r = Stopped(JobOutcome::kFailed, JobStep::kLoadImage);
  r.imageProblem = problem;
  r.imageSize = 4096;
  r.bytesRead = 23;
  // The room is what lies between the flash base and the end of a 32-bit address space: 4294967296
  // - 134283264 (0x08010000) = 4160684032, the figure quoted in the TooLarge case. The shift is
  // done in 64 bits because the result does not fit in 32.
  r.imageRoom = (std::uint64_t{1} << 32) - kDspFlashBase;
  return r;
}

// The table passes 4160684033, one byte more than imageRoom, so the case sits right at the limit.
JobResult TooLarge(std::uint64_t size) {
  JobResult r = Refused(ImageProblem::kTooLarge);
  r.imageSize = size;
  r.bytesRead = 0;
  return r;
}

// Blocks count from zero, so the number written is also the index of the block that failed. Pass
// refused as false for a transfer that broke off, since the hint words the two differently.
JobResult PartlyWritten(JobOutcome outcome, std::uint32_t written, std::uint32_t blocks,
                        bool refused = true) {
  JobResult r = Stopped(outcome, JobStep::kWriteBlocks);
  r.blockRefused = refused;
  r.blocksWritten = written;
  r.blockCount = blocks;
  // Widened before the multiplication, so that a large block count cannot overflow 32 bits. With
  // 512-byte blocks, 3072 of them make the 1536 KiB that one expected text quotes.
  r.imageSize = std::uint64_t{blocks} * FlashBlockSize;
  // For 5 written blocks this gives 0x08010000 + 5 * 512 = 0x08010A00, the address the refusal
  // text must name.
  r.failedAddress = kDspFlashBase + written * FlashBlockSize;
  return r;
}

JobResult WrongHardware(std::vector<std::string> hardware) {
  JobResult r = Stopped(JobOutcome::kFailed, JobStep::kCheckDevice);
  r.refusal = UpdateRefusal::kWrongHardware;
  // In this refusal the field carries the device's hardware version, not a firmware build: the
  // expected text quotes it as "hardware version 0.2".
  r.installedBuild = "0.2";
  r.isPackage = true;
  // The optional must hold a value before the next line can set its hardware list.
  r.package = PackageFacts{};
  r.package->hardware = std::move(hardware);
  return r;
}

// Wraps a finished result, so it can be put around PartlyWritten. With the flag set, the expected
// second line says that the device left the bus, in place of the transfer that did not complete.
JobResult DeviceLeft(JobResult r) {
  r.deviceLeft = true;
  return r;
}

// The expected text holds one or more whole lines, each closed by a newline; the test relies on
// that when it adds the prefixes.
struct HintCase {
  const char* name;
  JobResult result;
  HintFacts facts;
  std::string expected;  // without the prefix of each line
};

void PrintTo(const HintCase& c, std::ostream* os) {
  *os << c.name;
}

// The empty third value means that the flash size is not known. The hint for a refused block can
// then say only "if the image is larger", as it cannot tell whether the address lies past the end.
const HintFacts kDsp{JobKind::kUpdateDsp, "fw.bin", std::nullopt};
const HintFacts kRestart{JobKind::kRestart, "", std::nullopt};
// 1 MiB holds 2048 blocks of 512 bytes, so the first address past the end is 0x08010000 + 0x100000
// = 0x08110000. A refusal at block 2048 is therefore put down to the image's size, while one at
// block 5 gets no second line.
const HintFacts kDspSim{JobKind::kUpdateDsp, "fw.bin", 1024 * 1024};
// UI cases keep the DSP base that Stopped sets by default. Their expected texts quote no address,
// so it does not show.
const HintFacts kUi{JobKind::kUpdateUi, "ui.bin", std::nullopt};
const HintFacts kDetect{JobKind::kDetect, "", std::nullopt};

// Takes a copy, so the shared constants stay as they are. The flag removes the cable and driver
// advice from the expected text but leaves the advice on a missed selector.
HintFacts Simulated(HintFacts f) {
  f.simulated = true;
  return f;
}

// The count decides the wording: one or more attached devices give kMissed, whatever the job or
// step, while zero falls back to the ordinary text for a device that was not found.
HintFacts Missed(HintFacts f, std::size_t attached) {
  f.attachedAfterMiss = attached;
  return f;
}

#if defined(__linux__)
// The advice depends on the platform, so these branches have to change together with the wording
// in JobHints. It has a single newline, at its very end: the cases append it to a first sentence,
// and the two form one line with one prefix.
const std::string kCheck =
    "Check that the device is attached and running its bootloader, and the USB cable (a data "
    "cable, firmly seated; try another port); on Linux, that the udev rule "
    "/usr/lib/udev/rules.d/70-vela-bootloader.rules is installed (the package installs it; after "
    "adding it by hand run 'udevadm control --reload-rules && udevadm trigger' as root and plug "
    "the device in again).\n";
#elif defined(_WIN32)
const std::string kCheck =
    "Check that the device is attached and running its bootloader, and the USB cable (a data "
    "cable, firmly seated; try another port); on Windows, that the device's own driver is "
    "installed (Device Manager shows the bootloader without a warning mark).\n";
#else
// Other platforms get only the advice that holds everywhere, without a driver or a rule.
const std::string kCheck =
    "Check that the device is attached and running its bootloader, and the USB cable (a data "
    "cable, firmly seated; try another port).\n";
#endif

const std::string kMissed =
    "The device asked for is not attached; nothing was sent to any device. Name one of the "
    "devices found (above) with --serial or --device; 'vela-manager-cli list' shows them.\n";

// Objects in one source file are initialized in the order they are defined, so the facts, kCheck
// and kMissed must stay above this table, which copies them. Many rows differ from a neighbour in
// a single input, such as the flash size, the refused flag or deviceLeft, so a failing row points
// to the condition that changed. The addresses follow from the counts: 99 blocks of 512 bytes are
// 0xC600, hence 0x0801C600.
const HintCase kCases[] = {
    {"Missing", Refused(ImageProblem::kMissing), kDsp,
     "fw.bin: there is no file of that name. Nothing was sent to the device.\n"},
    {"Folder", Refused(ImageProblem::kFolder), kDsp,
     "fw.bin: it is a folder, not an image file. Nothing was sent to the device.\n"},
    {"Empty", Refused(ImageProblem::kEmpty), kDsp,
     "fw.bin: the file is empty. Nothing was sent to the device.\n"},
    {"Unreadable", Refused(ImageProblem::kUnreadable), kDsp,
     "fw.bin: the file cannot be read (check its permissions). Nothing was sent to the device.\n"},
    {"ReadShort", Refused(ImageProblem::kReadShort), kDsp,
     "fw.bin: reading it delivered 23 bytes, not the 4096 its size says (it changed while being "
     "read, or it is not a stored file, as files under /sys and /proc are not). Nothing was sent "
     "to the device.\n"},
    {"TooLarge", TooLarge(4160684033), kDsp,
     "fw.bin: it is 4160684033 bytes, too large for the DSP processor's address range "
     "(4160684032 bytes from 0x08010000). Nothing was sent to the device.\n"},
    {"NoConnection", Stopped(JobOutcome::kFailed, JobStep::kConnect), kUi,
     "No connection to the bootloader; the UI processor was not touched. " + kCheck},
    {"EraseRequestFailed", Stopped(JobOutcome::kFailed, JobStep::kEraseRequest), kDsp,
     "The erase request failed: the DSP processor's application may have been erased; run the "
     "update again before using the device.\n"},
    {"EraseFailed", Stopped(JobOutcome::kFailed, JobStep::kEraseWait), kUi,
     "The UI processor's application was erased (the erase did not succeed); run the update "
     "again before using the device.\n"},
    {"AbortedInTheEraseWait", Stopped(JobOutcome::kAborted, JobStep::kEraseWait), kDsp,
     "The DSP processor's application was erased (the erase may not have finished); run the "
     "update again before using the device.\n"},
    {"AbortedBeforeTheFirstBlock", PartlyWritten(JobOutcome::kAborted, 0, 3), kDsp,
     "The DSP processor's application was erased and nothing was written; run the update again "
     "before using the device.\n"},
    {"AbortedMidWrite", PartlyWritten(JobOutcome::kAborted, 2, 3), kDsp,
     "The DSP processor's application was erased and partly written (2 of 3 blocks); run the "
     "update again before using the device.\n"},
    {"BlockRefusedOnRealHardware", PartlyWritten(JobOutcome::kFailed, 5, 8), kDsp,
     "The DSP processor's application was erased and partly written (5 of 8 blocks); run the "
     "update again before using the device.\n"
     "The device refused the block at 0x08010A00; if the image is larger than the DSP "
     "processor's flash, that is the first block past its end.\n"},
    {"BlockPastTheSimulatedFlash", PartlyWritten(JobOutcome::kFailed, 2048, 3072), kDspSim,
     "The DSP processor's application was erased and partly written (2048 of 3072 blocks); run "
     "the update again before using the device.\n"
     "The image (1536 KiB) is larger than the DSP processor's flash (1 MiB from 0x08010000): the "
     "device refused the block at 0x08110000, past its end.\n"},
    // Inside the flash the refusal is a transfer fault, not the image's size.
    {"BlockInsideTheSimulatedFlash", PartlyWritten(JobOutcome::kFailed, 5, 8), kDspSim,
     "The DSP processor's application was erased and partly written (5 of 8 blocks); run the "
     "update again before using the device.\n"},
    {"RestartFailed", Stopped(JobOutcome::kFailed, JobStep::kRestart), kDsp,
     "The image was written completely, but the restart request failed: disconnect the device "
     "and connect it again.\n"},
    {"DetectNotFound", Stopped(JobOutcome::kFailed, JobStep::kFindDevice), kDetect,
     "No bootloader device was found. " + kCheck},
    {"DetectWrongDevice", Stopped(JobOutcome::kFailed, JobStep::kCheckDevice), kDetect,
     "The device that answered is not a Vela bootloader.\n"},
    {"RestartNoConnection", Stopped(JobOutcome::kFailed, JobStep::kConnect), kRestart,
     "No connection to the bootloader; the device was not restarted. " + kCheck},
    // A selector that missed the attached devices: which to name, never the cable.
    {"DetectSelectorMissed", Stopped(JobOutcome::kFailed, JobStep::kFindDevice), Missed(kDetect, 2),
     kMissed},
    {"UpdateSelectorMissed", Stopped(JobOutcome::kFailed, JobStep::kConnect), Missed(kDsp, 1),
     kMissed},
    {"RestartSelectorMissed", Stopped(JobOutcome::kFailed, JobStep::kConnect), Missed(kRestart, 3),
     kMissed},
    // A miss with nothing attached is a search that found no device.
    {"SelectorMissedWithNoneAttached", Stopped(JobOutcome::kFailed, JobStep::kFindDevice),
     Missed(kDetect, 0), "No bootloader device was found. " + kCheck},
    // The simulated device has no cable and no udev rule.
    {"SimulatedNotFound", Stopped(JobOutcome::kFailed, JobStep::kFindDevice), Simulated(kDetect),
     "No bootloader device was found.\n"},
    {"SimulatedNoConnection", Stopped(JobOutcome::kFailed, JobStep::kConnect), Simulated(kUi),
     "No connection to the bootloader; the UI processor was not touched.\n"},
    {"SimulatedSelectorMissed", Stopped(JobOutcome::kFailed, JobStep::kConnect),
     Missed(Simulated(kRestart), 1), kMissed},
    // A hung or pulled bulk block was not refused: no word of the flash's end.
    {"BulkBlockFailedOnRealHardware", PartlyWritten(JobOutcome::kFailed, 1, 3, false), kDsp,
     "The DSP processor's application was erased and partly written (1 of 3 blocks); run the "
     "update again before using the device.\n"
     "The transfer of the block at 0x08010200 did not complete (the device stopped answering or "
     "was disconnected).\n"},
    {"BulkBlockFailedOnTheSimulatedDevice", PartlyWritten(JobOutcome::kFailed, 2048, 3072, false),
     kDspSim,
     "The DSP processor's application was erased and partly written (2048 of 3072 blocks); run "
     "the update again before using the device.\n"
     "The transfer of the block at 0x08110000 did not complete (the device stopped answering or "
     "was disconnected).\n"},
    // The device's hardware version and the package's list of them.
    {"WrongHardwareOneVersion", WrongHardware({"1.0"}), kDsp,
     "The package does not fit this device's hardware version 0.2; it is for hardware 1.0. "
     "Nothing was erased or written.\n"},
    {"WrongHardwareThreeVersions", WrongHardware({"1.0", "1.1", "2.0"}), kDsp,
     "The package does not fit this device's hardware version 0.2; it is for hardware 1.0, 1.1 "
     "and 2.0. Nothing was erased or written.\n"},
    // A device that left mid-write (its restart was not taken) refused nothing.
    {"DeviceLeftMidWrite", DeviceLeft(PartlyWritten(JobOutcome::kFailed, 99, 600, false)), kDsp,
     "The DSP processor's application was erased and partly written (99 of 600 blocks); run the "
     "update again before using the device.\n"
     "The device left the bus while the block at 0x0801C600 was written (it was disconnected or "
     "lost power) and could not be restarted.\n"},
    {"DeviceLeftPastTheSimulatedFlash",
     DeviceLeft(PartlyWritten(JobOutcome::kFailed, 2048, 3072, false)), kDspSim,
     "The DSP processor's application was erased and partly written (2048 of 3072 blocks); run "
     "the update again before using the device.\n"
     "The device left the bus while the block at 0x08110000 was written (it was disconnected or "
     "lost power) and could not be restarted.\n"},
    {"RestartRequestFailed", Stopped(JobOutcome::kFailed, JobStep::kRestart), kRestart,
     "The restart request failed: disconnect the device and connect it again.\n"},
};

class HintTable : public ::testing::TestWithParam<HintCase> {};

TEST_P(HintTable, SaysWhatToKnowOnceEachLinePrefixed) {
  const HintCase& c = GetParam();
  std::string expected;
  // Each expected text must end in a newline. Without one, find would return npos, end + 1 would
  // wrap to 0 and the loop would start again from the beginning.
  for (std::size_t at = 0; at < c.expected.size();) {
    const std::size_t end = c.expected.find('\n', at);
    // The + 1 takes the newline along, so a text of two lines becomes prefix, line, newline,
    // prefix, line, newline.
    expected += kHintPrefix + c.expected.substr(at, end - at + 1);
    at = end + 1;
  }
  // Comparing the whole string also catches an extra, missing or repeated line, which a search for
  // a phrase would let through.
  EXPECT_EQ(JobHints(c.result, c.facts), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HintTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Hints, NothingAfterASuccessOrAJobThatNeverEnded) {
  EXPECT_EQ(JobHints(JobResult(JobOutcome::kSucceeded), kDsp), "");
  // A result of kNone stands for a job that has not ended, and there is nothing yet to advise on.
  EXPECT_EQ(JobHints(JobResult(JobOutcome::kNone), kDsp), "");
  EXPECT_EQ(JobHints(JobResult(JobOutcome::kSucceeded), kDetect), "");
}

// A station's unit: the job's own hints when it ran, as the single-device
// command gives them; otherwise why the station did not flash it, or nothing
// for a unit that was not flashed by choice.
TEST(Hints, StationUnitsGetTheHintsOfTheirFailureOrTheStationsReason) {
  // Here the expected hints are separate lines with neither prefix nor newline, the form UnitHints
  // returns.
  struct Case {
    const char* name;
    UnitEnd end;
    JobResult result;
    std::vector<std::string> expected;
  };
  // Only the step is set and the outcome stays as the constructor leaves it, so the unit's failure
  // comes from UnitEnd::kFailed in the row below.
  JobResult unread;
  unread.stoppedAt = JobStep::kReadDetails;
  const JobResult pulled = PartlyWritten(JobOutcome::kFailed, 99, 600, /*refused=*/false);
  // The Pulled row takes its expectation from JobHints itself, which ties the station's hints to
  // those of the single-device command. The other rows spell their lines out or expect none.
  // Refused carries an empty JobResult, so its text can come only from the unit's end.
  const Case cases[] = {
      {"Pulled", UnitEnd::kFailed, pulled, HintLines(JobHints(pulled, kDsp))},
      {"Aborted",
       UnitEnd::kAborted,
       PartlyWritten(JobOutcome::kAborted, 3, 8),
       {"The DSP processor's application was erased and partly written (3 of 8 blocks); run the "
        "update again before using the device."}},
      {"IdentityUnread",
       UnitEnd::kFailed,
       unread,
       {"The device was found but its identity record could not be read; disconnect it, connect "
        "it again and retry."}},
      {"Refused",
       UnitEnd::kRefused,
       JobResult(),
       {"The station refused the unit (--unique-serials: every unit needs a serial number of its "
        "own, flashed once); only its identity record was read. Nothing was erased or written."}},
      {"Passed", UnitEnd::kPassed, JobResult(JobOutcome::kSucceeded), {}},
      {"Skipped", UnitEnd::kSkipped, JobResult(), {}},
      {"AlreadyDone", UnitEnd::kAlreadyDone, JobResult(), {}},
      {"NotFlashed", UnitEnd::kNotFlashed, JobResult(), {}},
  };
  for (const Case& c : cases) {
    // A new report for each case, so that no field carries over from the one before.
    UnitReport report;
    report.end = c.end;
    report.result = c.result;
    EXPECT_EQ(UnitHints(report, kDsp), c.expected) << c.name;
  }
  // The pulled unit's hint says how far the processor was written.
  ASSERT_FALSE(cases[0].expected.empty());
  EXPECT_NE(cases[0].expected[0].find("erased and partly written (99 of 600 blocks)"),
            std::string::npos)
      << cases[0].expected[0];
}

TEST(Hints, FlashSizeIsKnownForTheSimulatedDeviceOnly) {
  {
    // The enclosing block destroys the simulated device before the real one is made, so the two do
    // not exist at the same time.
    const ChosenDevice simulated(/*simulate=*/true);
    EXPECT_EQ(simulated.KnownFlashSize(Processor::kDsp), 1024u * 1024u);
    EXPECT_EQ(simulated.KnownFlashSize(Processor::kUi), 1024u * 1024u);
  }
  const ChosenDevice real(/*simulate=*/false);
  // With no size known for real hardware, the hint on a refused block has to stay conditional.
  EXPECT_EQ(real.KnownFlashSize(Processor::kDsp), std::nullopt);
}

}  // namespace
