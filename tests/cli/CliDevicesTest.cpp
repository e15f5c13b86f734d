// The command line with several simulated devices: list (order, fields, a
// device that cannot be opened), choosing one by path or serial number (hit,
// miss, duplicate), --wait and --verbose. A recorder between the command line
// and the simulated bus notes which device received which request.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bootloader/DeviceDetails.h"
#include "bootloader/Requests.h"
#include "cli/CliApp.h"
#include "cli/ForwardingPlatform.h"
#include "cli/VerboseRequests.h"
#include "sim/SimPlatform.h"
#include "tests/bootloader/SimDevice.h"
#include "tests/support/CapturedStream.h"
#include "tests/support/IdentityRecord.h"
#include "tests/support/ImageFiles.h"

namespace {

using json = nlohmann::json;

// Runs the command line inside the test process on a simulated bus and checks it from three sides:
// the captured output, the requests each device path received, and the counters and flash of the
// simulated firmware. Run parses the arguments and calls RunCli, whose device calls go to the
// active platform, the recorder, which notes them by path and hands them on to the simulation.
// Time is a virtual clock, so waits can be checked in milliseconds. Firmware is addressed by the
// index in which devices were added, so the order of the fixture's constructor matters to the
// cases.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // Only text ended by a line feed counts as a line: "a\nb" gives just "a", and empty text gives
  // no lines, so front() and back() need output with at least one complete line.
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// Which device received which request: "open", the open-time and transfer
// requests as --verbose describes them.
class PerDeviceRecorder final : public ForwardingPlatform {
 public:
  explicit PerDeviceRecorder(DevicePlatform& inner) : ForwardingPlatform(inner) {}

  // While hiddenLists > 0, each listing shows no device (one that is plugged in later).
  int hiddenLists = 0;

  // A hidden listing is a successful one with no devices, not the nullopt the return type also
  // allows. With hiddenLists at 3, the first three calls come back empty and the fourth shows the
  // real bus.
  std::optional<std::vector<DeviceCandidate>> ListCandidates(const InterfaceClassId& cls) override {
    if (hiddenLists > 0) {
      --hiddenLists;
      return std::vector<DeviceCandidate>{};
    }
    return Inner().ListCandidates(cls);
  }
  // The attempt is noted even when it is refused, which is how a device that cannot be opened
  // still shows "open". Only a successful open ties its handle to the path, for Note to look up
  // later.
  OpenResult OpenPath(const std::string& path) override {
    const OpenResult opened = Inner().OpenPath(path);
    std::lock_guard lock(mutex_);
    requests_[path].push_back("open");
    if (opened.failure == OpenFailure::kNone) pathOf_[opened.handle] = path;
    return opened;
  }
  // Noted before it is passed on, so a request that fails is in the list too, and the list keeps
  // the order of sending.
  bool SendRequest(DeviceHandle handle, const OpenTimeRequest& request) override {
    Note(handle, DescribeRequest(request));
    return Inner().SendRequest(handle, request);
  }
  SubmitResult Submit(DeviceHandle handle, CompletionToken completion,
                      const TransferRequest& request) override {
    Note(handle, DescribeRequest(request));
    return Inner().Submit(handle, completion, request);
  }

  // Returns a copy made under the lock. A path that was never touched gives an empty list, not an
  // error.
  std::vector<std::string> Of(const std::string& path) {
    std::lock_guard lock(mutex_);
    return requests_[path];
  }

 private:
  // The handle must come from a successful OpenPath. Should a handle value come up again, the
  // latest open decides which path it stands for.
  void Note(DeviceHandle handle, const std::string& text) {
    std::lock_guard lock(mutex_);
    requests_[pathOf_[handle]].push_back(text);
  }
  // Guards both maps below; it is not held during the calls to the inner platform.
  std::mutex mutex_;
  std::map<DeviceHandle, std::string> pathOf_;
  // Kept by path and not by handle, so the requests of several opens of one device add up in one
  // list.
  std::map<std::string, std::vector<std::string>> requests_;
};

// The open sequence and the identity read, as a device receives them from list.
const std::vector<std::string> kOpenAndIdentity = {
    "open",
    "open-prepare",
    "get-descriptor type 1 n=18",
    "get-descriptor type 2 n=9",
    "get-descriptor type 2 n=32",
    "open-finish",
    "control OUT 0x10 wValue=0x0000 wIndex=0x0000 wLength=0",
    "control IN 0x90 wValue=0x0000 wIndex=0x0000 wLength=128"};

class CliDevicesTest : public ::testing::Test {
 protected:
  // The order gives both the firmware indexes and the order of listing: sim:1 is 0, sim:2 is 1,
  // sim:x is 2 and sim:3 is 3, so a device that a case adds gets index 4. sim:2 is a bootloader
  // that refuses to open; sim:x differs by its description and must be left out everywhere.
  CliDevicesTest() {
    Add("sim:1", "S1");
    SimDeviceSpec denied;
    denied.path = "sim:2";
    denied.opens = false;
    denied.refusal = OpenFailure::kAccessDenied;
    sim.AddDevice(denied);
    SimDeviceSpec other;
    other.path = "sim:x";
    other.description = "Some other device";
    sim.AddDevice(other);
    Add("sim:3", "S3");
  }

  // Only the serial differs from the builder's standard record, which is why the listed devices
  // all show the same builds. Erases take no virtual time, so updates and timed cases are not
  // slowed by them.
  std::size_t Add(const std::string& path, const std::string& serial) {
    SimDeviceSpec spec;
    spec.path = path;
    const std::size_t index = sim.AddDevice(spec);
    IdentityRecord record;
    record.serialNumber = serial;
    sim.Firmware(index).SetDetails(record.Bytes());
    BootloaderFirmware::EraseBehaviour erase;
    erase.durationMs = 0;
    sim.Firmware(index).SetEraseBehaviour(Processor::kDsp, erase);
    sim.Firmware(index).SetEraseBehaviour(Processor::kUi, erase);
    return index;
  }

  int Run(std::vector<std::string> args) {
    const CliOptions options = ParseCliOptions(args);
    // Arguments that do not parse to a job are a mistake in the case itself; the parser's message
    // is shown with the failure.
    EXPECT_EQ(options.action, CliOptions::Action::kRunJob) << options.error;
    CliContext context;
    context.out = out.get();
    context.err = err.get();
    context.version = "1";
    // A fixed hint in place of a real one, so the expected texts do not depend on the machine that
    // runs the tests.
    context.accessHintFor = [](const std::string& path) { return "grant access to " + path; };
    return RunCli(options, context);
  }

  VirtualClock clock;
  ScopedActiveClock useClock{clock};
  SimPlatform sim{clock};
  PerDeviceRecorder recorder{sim};
  // The recorder, not the simulation, is the active platform, so every device call of a run passes
  // through it. Members are destroyed in reverse order: the active platform is cleared before the
  // recorder, the simulation and the clock go.
  ScopedActivePlatform usePlatform{recorder};
  ImageFolder images;
  CapturedStream out;
  CapturedStream err;
};

TEST_F(CliDevicesTest, ListShowsEveryBootloaderInDiscoveryOrder) {
  // A device that cannot be read is a line in the list, not a failure of the command, so the exit
  // code stays 0.
  EXPECT_EQ(Run({"list"}), 0) << err.Text();
  EXPECT_EQ(Lines(out.Text()), (std::vector<std::string>{
                                   "sim:1  serial S1  DSP 1.2.3.4 d  HW 0.2  UI 2.0.1.7",
                                   "sim:2  cannot be read: access denied (grant access to sim:2)",
                                   "sim:3  serial S3  DSP 1.2.3.4 d  HW 0.2  UI 2.0.1.7",
                               }));
  EXPECT_EQ(err.Text(), "");
  // Read as Detect reads it: nothing else reaches a device, and the device
  // that is no bootloader is not even opened.
  EXPECT_EQ(recorder.Of("sim:1"), kOpenAndIdentity);
  EXPECT_EQ(recorder.Of("sim:3"), kOpenAndIdentity);
  // The refused open is all that reached this device; no request may follow it.
  EXPECT_EQ(recorder.Of("sim:2"), std::vector<std::string>{"open"});
  EXPECT_TRUE(recorder.Of("sim:x").empty());
  EXPECT_EQ(sim.OpenHandleCount(), 0);
}

TEST_F(CliDevicesTest, ListJsonAndPaths) {
  EXPECT_EQ(Run({"--json", "list"}), 0);
  std::vector<json> objects;
  // Each line must parse as a JSON object by itself, so a reader can take the list line by line.
  for (const std::string& line : Lines(out.Text())) objects.push_back(json::parse(line));
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0].at("path"), "sim:1");
  EXPECT_EQ(objects[0].at("serial"), "S1");
  EXPECT_EQ(objects[0].at("dsp_build"), "1.2.3.4 d");
  EXPECT_EQ(objects[0].at("hw_version"), "0.2");
  EXPECT_EQ(objects[0].at("ui_build"), "2.0.1.7");
  EXPECT_TRUE(objects[0].at("problem").is_null());
  EXPECT_EQ(objects[1].at("path"), "sim:2");
  EXPECT_TRUE(objects[1].at("serial").is_null());
  EXPECT_EQ(objects[1].at("problem"), "access-denied");
  EXPECT_EQ(objects[1].at("hint"), "grant access to sim:2");
  EXPECT_EQ(objects[2].at("serial"), "S3");

  // A stream of its own keeps these lines apart from the JSON above. The unreadable sim:2 is among
  // the paths, as a path needs no identity read.
  CapturedStream paths;
  CliContext context;
  context.out = paths.get();
  context.err = err.get();
  EXPECT_EQ(RunCli(ParseCliOptions({"list", "--paths"}), context), 0);
  EXPECT_EQ(paths.Text(), "sim:1\nsim:2\nsim:3\n");
}

TEST_F(CliDevicesTest, DeviceTextsAreEscapedInLinesAndReplacedInJson) {
  // The length 7 is that of the whole text: Q, 0xFF, ESC, ], 0, ; and x. It leaves one byte of the
  // serial's eight for the NUL.
  Add("sim:5", std::string("Q\xFF\x1b]0;x", 7));
  EXPECT_EQ(Run({"list"}), 0);
  EXPECT_EQ(Lines(out.Text()).back(),
            "sim:5  serial Q\\xff\\x1b]0;x  DSP 1.2.3.4 d  HW 0.2  UI 2.0.1.7");
  CapturedStream jsonOut;
  CliContext context;
  context.out = jsonOut.get();
  context.err = err.get();
  EXPECT_EQ(RunCli(ParseCliOptions({"--json", "list"}), context), 0);
  const json last = json::parse(Lines(jsonOut.Text()).back());
  // 0xFF cannot stand in UTF-8 and becomes U+FFFD, the bytes EF BF BD. ESC is a valid character
  // that JSON carries escaped, so parsing gives it back unchanged.
  EXPECT_EQ(last.at("serial"), "Q\xEF\xBF\xBD\x1b]0;x");
  // Chosen by the serial number as stored, bytes and all.
  EXPECT_EQ(Run({"--serial", std::string("Q\xFF\x1b]0;x", 7), "restart"}), 0) << err.Text();
  EXPECT_EQ(sim.Firmware(4).RestartCount(), 1);
}

TEST_F(CliDevicesTest, ABusyDeviceIsListedWithTheReason) {
  SimDeviceSpec busy;
  busy.path = "sim:4";
  busy.opens = false;
  busy.refusal = OpenFailure::kBusy;
  sim.AddDevice(busy);
  EXPECT_EQ(Run({"list"}), 0);
  EXPECT_EQ(Lines(out.Text()).back(), "sim:4  cannot be read: busy, held by another program");
}

TEST_F(CliDevicesTest, ListWithNoDeviceExitsOneWithDetectsHint) {
  SimPlatform empty(clock);
  // Takes the recorder's place as the active platform. At the end of its scope the active platform
  // is null and not the recorder again, so every Run must come before that.
  ScopedActivePlatform use(empty);
  EXPECT_EQ(Run({"list"}), 1);
  EXPECT_EQ(out.Text(), "");
  const std::vector<std::string> listed = Lines(err.Text());
  ASSERT_EQ(listed.size(), 2U) << err.Text();
  EXPECT_EQ(listed[0], "vela-manager-cli: no bootloader device found");
  const std::string prefix = "vela-manager-cli: ";
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  ASSERT_EQ(listed[1].rfind(prefix + "Check that the device is attached", 0), 0U) << listed[1];
  // The same things to check as detect names when it finds no device.
  const std::string check = listed[1].substr(prefix.size());
  // The advice is taken from the output of list and looked for in that of detect, so the two must
  // agree word for word without the full wording being repeated here.
  EXPECT_EQ(Run({"detect"}), 1);
  EXPECT_NE(err.Text().find("No bootloader device was found. " + check + "\n"), std::string::npos)
      << err.Text();
}

TEST_F(CliDevicesTest, ListWithNoSimulatedDeviceHasNoCableHint) {
  SimPlatform empty(clock);
  ScopedActivePlatform use(empty);
  EXPECT_EQ(Run({"--simulate", "list"}), 1);
  // Compared whole, so any further line of advice would fail the case.
  EXPECT_EQ(err.Text(), "vela-manager-cli: no bootloader device found\n");
}

TEST_F(CliDevicesTest, SerialUpdatesOnlyThatDevice) {
  const std::vector<std::uint8_t> image = PatternBytes(3 * FlashBlockSize);
  EXPECT_EQ(Run({"--serial", "S3", "update-dsp", images.Write("a.bin", image)}), 0) << err.Text();
  const std::vector<std::uint8_t> flash = sim.Firmware(3).Flash(Processor::kDsp);
  // Must be fatal: std::equal below reads as many bytes of flash as the image has.
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_EQ(sim.Firmware(3).RestartCount(), 1);
  // The others: their identity was read to find the serial number, nothing more.
  EXPECT_EQ(recorder.Of("sim:1"), kOpenAndIdentity);
  EXPECT_EQ(recorder.Of("sim:2"), std::vector<std::string>{"open"});
  // No connect and no flash content: the identity read alone must not start a session with a
  // device that was not chosen.
  EXPECT_EQ(sim.Firmware(0).ConnectCount(), 0);
  EXPECT_TRUE(sim.Firmware(0).Flash(Processor::kDsp).empty());
}

TEST_F(CliDevicesTest, DeviceTouchesNoOtherDevice) {
  EXPECT_EQ(Run({"--device", "sim:3", "restart"}), 0) << err.Text();
  EXPECT_EQ(sim.Firmware(3).RestartCount(), 1);
  // A path is compared without opening anything, so unlike a choice by serial it leaves the other
  // devices without even an identity read.
  EXPECT_TRUE(recorder.Of("sim:1").empty());
  EXPECT_TRUE(recorder.Of("sim:2").empty());
  EXPECT_EQ(sim.Firmware(0).RestartCount(), 0);
}

TEST_F(CliDevicesTest, TheChosenDeviceIsInTheRunsStartEvent) {
  EXPECT_EQ(Run({"--json", "--serial", "S1", "detect"}), 0);
  // The start event is the first line of the output, and the chosen device is already known by
  // then.
  const json start = json::parse(Lines(out.Text()).front());
  EXPECT_EQ(start.at("device").at("path"), "sim:1");
  EXPECT_EQ(start.at("device").at("serial"), "S1");
}

struct MissCase {
  const char* name;
  std::vector<std::string> args;
  const char* lastLine;  // of the log
  const char* reason;
};

// Lets the test framework print a case by its name instead of by its raw bytes.
void PrintTo(const MissCase& c, std::ostream* os) {
  *os << c.name;
}

// CliDevicesTest is already a test fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CliDeviceMissTest : public CliDevicesTest, public ::testing::WithParamInterface<MissCase> {};

TEST_P(CliDeviceMissTest, EndsAsWithNoDeviceAndSaysWhatWasFound) {
  EXPECT_EQ(Run(GetParam().args), 1);
  EXPECT_EQ(Lines(out.Text()).back(), GetParam().lastLine);
  // First what was looked for and found; the hints of a job that found no device follow.
  EXPECT_EQ(Lines(err.Text()).front(), std::string("vela-manager-cli: ") + GetParam().reason);
  // Devices are attached: the hint names how to choose one, not the cable or the rule.
  EXPECT_NE(err.Text().find("vela-manager-cli: The device asked for is not attached; nothing "
                            "was sent to any device."),
            std::string::npos)
      << err.Text();
  EXPECT_EQ(err.Text().find("cable"), std::string::npos) << err.Text();
  EXPECT_EQ(err.Text().find("No bootloader device was found"), std::string::npos) << err.Text();
  // Covers all four devices of the fixture: a miss must not fall back on another one.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(sim.Firmware(i).ConnectCount(), 0);
}

// By serial, each bootloader is opened to read its number, so the reason lists serials or why a
// read failed. By path, none is opened. The different commands also show that each job ends with
// its own last line. sim:x is not among the devices found.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliDeviceMissTest,
    ::testing::Values(
        MissCase{"Serial",
                 {"--serial", "S9", "restart"},
                 "Trying to establish connection...Error!",
                 "no device with serial number \"S9\"; found: sim:1 (serial S1), sim:2 (access "
                 "denied), sim:3 (serial S3)"},
        MissCase{"Path",
                 {"--device", "sim:9", "detect"},
                 "Looking for Vela bootloader...Not found!",
                 // Asked for by path, no device is opened to read its serial number.
                 "no device with path sim:9; found: sim:1 (not looked at), sim:2 (not looked "
                 "at), sim:3 (not looked at)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A miss is the run's reason in the end event too, with the hint that follows it.
TEST_F(CliDevicesTest, JsonEndCarriesTheMissAndItsHint) {
  EXPECT_EQ(Run({"--json", "--serial", "S9", "detect"}), 1);
  const std::vector<std::string> lines = Lines(out.Text());
  ASSERT_FALSE(lines.empty());
  const json end = json::parse(lines.back());
  EXPECT_EQ(end.at("event"), "end");
  EXPECT_EQ(end.at("reason"),
            "no device with serial number \"S9\"; found: sim:1 (serial S1), sim:2 (access denied), "
            "sim:3 (serial S3)");
  ASSERT_EQ(end.at("hints").size(), 1u) << end;
  EXPECT_EQ(end.at("hints")[0].get<std::string>().rfind("The device asked for is not attached", 0),
            0u);
}

// What the user typed reaches the terminal escaped, as the device's texts do.
TEST_F(CliDevicesTest, ATypedSerialIsEscapedInTheMiss) {
  EXPECT_EQ(Run({"--serial", "S\x1b[2J\nX", "detect"}), 1);
  // The typed line feed is escaped as well; unescaped, it would split the message and Lines would
  // return only its first part.
  EXPECT_EQ(Lines(err.Text()).front(),
            "vela-manager-cli: no device with serial number \"S\\x1b[2J\\x0aX\"; found: sim:1 "
            "(serial S1), sim:2 (access denied), sim:3 (serial S3)");
  EXPECT_EQ(err.Text().find('\x1b'), std::string::npos);
}

// A serial that fills its 8 bytes has no NUL before the next field: it is
// chosen, listed, shown by Detect and recorded by what lies within its room,
// never with the UI marker's bytes after it.
TEST_F(CliDevicesTest, AFullEightByteSerialIsFoundListedShownAndRecordedWithinItsRoom) {
  // Eight characters fill the room completely, so no NUL follows and only the length of the room
  // can end the text.
  const std::size_t full = Add("sim:5", "ABCDEFGH");
  const std::string log = images.Path("runs.log").string();
  EXPECT_EQ(Run({"--log", log, "--serial", "ABCDEFGH", "restart"}), 0) << err.Text();
  EXPECT_EQ(sim.Firmware(full).ConnectCount(), 1);
  std::ifstream in(log, std::ios::binary);
  std::string start;
  std::getline(in, start);
  EXPECT_EQ(json::parse(start).at("device").at("serial"), "ABCDEFGH") << start;
  EXPECT_EQ(Run({"--serial", "ABCDEFGH", "detect"}), 0) << err.Text();
  // The line feed directly after the serial shows that no byte of the next field was taken along.
  EXPECT_NE(out.Text().find("Dev SN:\tABCDEFGH\n"), std::string::npos) << out.Text();
  EXPECT_EQ(Run({"list"}), 0);
  EXPECT_NE(out.Text().find("sim:5  serial ABCDEFGH  DSP"), std::string::npos) << out.Text();
}

TEST_F(CliDevicesTest, TwoDevicesWithOneSerialAreRefused) {
  Add("sim:4", "S3");
  EXPECT_EQ(Run({"--serial", "S3", "restart"}), 1);
  // The refusal comes before the job starts, so there is no job output, only the one message that
  // names both paths.
  EXPECT_EQ(out.Text(), "");
  EXPECT_EQ(err.Text(),
            "vela-manager-cli: more than one device has serial number \"S3\": sim:3 and sim:4; "
            "choose one with --device\n");
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(sim.Firmware(i).ConnectCount(), 0);
}

TEST_F(CliDevicesTest, AnUnwritableRunLogRefusesBeforeAnyDeviceIsOpened) {
  const std::string log = images.Path("missing-folder/runs.log").string();
  // Exit code 2, where a missing device or a failed job gives 1.
  EXPECT_EQ(Run({"--log", log, "--serial", "S1", "restart"}), 2);
  EXPECT_EQ(Lines(err.Text()).front().rfind("vela-manager-cli: cannot write the log '" + log, 0),
            0u)
      << err.Text();
  // Finding a serial means opening devices, so no open at all proves that the log is tried before
  // the search begins.
  EXPECT_EQ(sim.OpenCount(), 0);
  EXPECT_TRUE(recorder.Of("sim:1").empty());
}

TEST_F(CliDevicesTest, TheRunLogNamesTheChosenDevice) {
  const std::string log = images.Path("runs.log").string();
  // --quiet must not keep the run's record out of the log file.
  EXPECT_EQ(Run({"--log", log, "--quiet", "--serial", "S3", "restart"}), 0);
  std::ifstream in(log, std::ios::binary);
  std::string start;
  std::getline(in, start);
  const json record = json::parse(start);
  EXPECT_EQ(record.at("device").at("path"), "sim:3");
  EXPECT_EQ(record.at("device").at("serial"), "S3");
}

TEST_F(CliDevicesTest, WaitTakesADeviceThatAppearsInTime) {
  recorder.hiddenLists = 3;
  const std::uint64_t before = clock.NowMs();
  EXPECT_EQ(Run({"--wait", "2", "--serial", "S1", "restart"}), 0) << err.Text();
  EXPECT_EQ(sim.Firmware(0).RestartCount(), 1);
  // Three empty lists, 250 ms apart.
  EXPECT_GE(clock.NowMs() - before, 750u);
  // Three waits of 250 ms make 750; a fourth would reach 1000, so the bound shows that the device
  // is taken at the first list that has it.
  EXPECT_LT(clock.NowMs() - before, 1000u);
}

TEST_F(CliDevicesTest, WaitGivesUpAfterItsTime) {
  const std::uint64_t before = clock.NowMs();
  // The devices are listed all along, but none has this serial, so the whole 1.5 s go by: six
  // waits of 250 ms. The bounds leave less than 100 ms on top.
  EXPECT_EQ(Run({"--wait", "1.5", "--serial", "S9", "restart"}), 1);
  EXPECT_GE(clock.NowMs() - before, 1500u);
  EXPECT_LT(clock.NowMs() - before, 1600u);
  EXPECT_NE(err.Text().find("no device with serial number \"S9\";"), std::string::npos);
}

TEST_F(CliDevicesTest, WaitWithoutASelectorWaitsForAnyDevice) {
  recorder.hiddenLists = 2;
  EXPECT_EQ(Run({"--wait", "5", "detect"}), 0) << err.Text();
  // With no selector the first bootloader in the list is taken, although more are attached.
  EXPECT_NE(out.Text().find("Dev SN:\tS1\n"), std::string::npos);
}

TEST_F(CliDevicesTest, VerboseShowsEachRequestAndItsResult) {
  EXPECT_EQ(Run({"--verbose", "--device", "sim:3", "restart"}), 0);
  const std::vector<std::string> lines = Lines(err.Text());
  for (const char* expected :
       {"usb: open sim:3 -> ok", "usb: open-prepare -> ok", "usb: get-descriptor type 1 n=18 -> ok",
        "usb: control IN 0x90 wValue=0x0000 wIndex=0x0000 wLength=128 -> ok, 128 bytes",
        "usb: control OUT 0x51 wValue=0x0000 wIndex=0x0000 wLength=0 -> ok, 0 bytes",
        "usb: close"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected << "\n"
                                                                            << err.Text();
  }
  int transfers = 0;
  for (const std::string& line : lines) {
    // The command has nothing else to report on a good run, so each line of the error stream must
    // be a request line.
    ASSERT_EQ(line.rfind("usb: ", 0), 0u) << line;
    // The comparison adds 1 for a control transfer and 0 for opens, descriptor requests and
    // closes.
    transfers += line.rfind("usb: control ", 0) == 0;
  }
  // Identity (2) for the choice, connect and restart (2) for the job.
  EXPECT_EQ(transfers, 4);
}

TEST_F(CliDevicesTest, VerboseShowsAFailedRequest) {
  // The fault hits the restart request, the 0x51 in the expected line. The request completes as
  // failed, so its line ends with "failed" and no byte count, and the job's failure gives exit
  // code 1.
  sim.InjectFault(
      {SimFault::kCompleteWithFailure, std::nullopt, SimRequestKind::kControl, reqRestart, 1});
  EXPECT_EQ(Run({"--verbose", "restart"}), 1);
  EXPECT_NE(err.Text().find("usb: control OUT 0x51 wValue=0x0000 wIndex=0x0000 wLength=0 -> "
                            "failed\n"),
            std::string::npos)
      << err.Text();
}

}  // namespace
