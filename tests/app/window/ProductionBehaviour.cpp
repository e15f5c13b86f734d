// The production page as a person sees it, the same on both skins: the
// station on the simulated bus with four units, the tally and the records, a
// unit failing or pulled out while the others go on, Stop, the close that
// waits for the last unit, the first page's buttons held while it runs, and
// the page's own section of the settings file.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/WindowOptions.h"
#include "app/WindowSession.h"
#include "app/common/WindowController.h"
#include "bootloader/Requests.h"
#include "jobs/CommandMailbox.h"
#include "settings/Ini.h"
#include "tests/app/StartUpSettings.h"
#include "tests/app/window/WindowDriver.h"
#include "tests/support/ImageFiles.h"
#include "tests/support/TextFile.h"

namespace {

std::string SerialOf(int unit) {
  return "UNIT00" + std::to_string(unit + 1);
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

std::string Tally(const std::string& label) {
  // "Passed 4    Failed 0    Running 0    N units/h": the counts, not the rate.
  const std::size_t rate = label.rfind("    ");
  return rate == std::string::npos ? label : label.substr(0, rate);
}

std::vector<nlohmann::json> Records(const std::filesystem::path& file) {
  std::vector<nlohmann::json> records;
  std::istringstream lines(ReadWholeFile(file.string()));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) records.push_back(nlohmann::json::parse(line));
  }
  return records;
}

std::string ReadSetting(const std::filesystem::path& folder, const char* key) {
  CIni ini;
  const std::string path = (folder / "VelaManager.ini").string();
  ini.SetPath(path.c_str());
  char value[512] = {};
  ini.ReadString(kProductionSection, key, value, sizeof value - 1, "(none)");
  return value;
}

// A first-page job that runs until it is let go.
struct HeldJob {
  std::atomic<bool> release{false};
  WorkerJobs Jobs() {
    auto held = [this](JobWindow&, const JobRequest&) {
      while (!release.load()) ActiveClock().SleepMs(10);
      return JobOutcome::kSucceeded;
    };
    WorkerJobs jobs;
    jobs.detect = held;
    jobs.updateDsp = held;
    jobs.updateUi = held;
    return jobs;
  }
};

}  // namespace

void ProductionPageTest::SetUp() {
  BootloaderFirmware::EraseBehaviour erase{};
  erase.durationMs = 1500;
  for (int unit = 0; unit < kUnits; ++unit) {
    if (unit > 0) {
      SimDeviceSpec spec;
      spec.path = Slot(unit);
      spec.firmware = std::make_shared<BootloaderFirmware>(clock_);
      sim_.AddDevice(spec);
    }
    sim_.Firmware(unit).SetDetails(BootloaderFirmware::DetailsWithSerial(SerialOf(unit)));
    sim_.Firmware(unit).SetEraseBehaviour(Processor::kDsp, erase);
  }
  window_ = GetParam().make();
}

void ProductionPageTest::TearDown() {
  window_.reset();
  EXPECT_EQ(WorkerThread, nullptr);
}

std::string ProductionPageTest::Slot(int unit) {
  return "\\\\?\\sim#vela#" + std::to_string(unit);
}

void ProductionPageTest::PaceUnits() {
  // Every thread but the window's (the test's) takes a real millisecond per
  // wait: a unit's 1024 blocks take seconds, however fast the machine, so a
  // press made while it writes comes while it still does.
  const std::thread::id ui = std::this_thread::get_id();
  clock_.onSleep = [ui](std::uint64_t) {
    if (std::this_thread::get_id() != ui) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
}

bool ProductionPageTest::OpenPage(ProductionSetup setup) {
  if (!window_->CreateWithProduction({}, std::move(setup)) || !window_->Start()) return false;
  window_->ShowPage(1);
  return true;
}

std::vector<std::uint8_t> ProductionPageTest::ChooseImage(std::size_t bytes) {
  const std::vector<std::uint8_t> image = PatternBytes(bytes);
  const std::filesystem::path file = Folder() / "line.bin";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  window_->AnswerFileDialogWith(file.string());
  window_->Press("BitBtn7");
  return image;
}

bool ProductionPageTest::Idle() {
  const std::string said = window_->TextOf("Label3");
  return StartsWith(said, "Done.") || StartsWith(said, "Stopped.");
}

bool ProductionPageTest::RunUntilIdle() {
  window_->Press("BitBtn8");
  return window_->PumpUntil([&] { return Idle() && window_->Enabled("BitBtn8"); });
}

bool ProductionPageTest::UntilWriting(std::initializer_list<int> units, std::size_t blocks) {
  return window_->PumpUntil([&] {
    for (int unit : units) {
      if (sim_.Firmware(unit).BlockAddresses(Processor::kDsp).size() < blocks) return false;
    }
    return true;
  });
}

std::string ProductionPageTest::ResultOf(int unit) {
  for (const std::vector<std::string>& row : window_->RowsOf("ListView1")) {
    if (row.size() == 5 && row[0] == Slot(unit)) return row[4];
  }
  return {};
}

TEST_P(ProductionPageTest, EveryControlOfThePageStandsWhereTheFormTableSays) {
  ASSERT_TRUE(window_->Create({}));
  window_->ShowPage(1);
  for (const Component& c : ProductionComponents()) {
    if (c.kind == ComponentKind::kTabSheet) continue;  // the page control places its page
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window_->PlaceOf(c.name), c.place);
    EXPECT_TRUE(window_->Enabled(c.name));
    if (c.kind == ComponentKind::kButton || c.kind == ComponentKind::kCheckBox ||
        (c.kind == ComponentKind::kLabel && c.caption != nullptr)) {
      EXPECT_EQ(window_->TextOf(c.name), c.caption);
    }
  }
  EXPECT_EQ(window_->TextOf("ComboBox1"), "DSP");
  EXPECT_TRUE(window_->RowsOf("ListView1").empty());
  // The first page's controls stay where they were, the window its size.
  EXPECT_EQ(window_->ClientArea(), (Place{0, 0, MainForm().clientWidth, MainForm().clientHeight}));
  EXPECT_EQ(window_->PlaceOf("BitBtn1"), FindComponent("BitBtn1")->place);
}

TEST_P(ProductionPageTest, FourUnitsAllPassTheTallySaysFourAndEachHasItsRecord) {
  const std::filesystem::path log = Folder() / "runs.log";
  ProductionSetup setup;
  setup.logFile = log.string();
  setup.version = "1.2.3";
  ASSERT_TRUE(OpenPage(setup));
  const std::vector<std::uint8_t> image = ChooseImage(3000);
  window_->TypeInto("Edit3", "4");  // the station ends once four units have had their job
  ASSERT_TRUE(RunUntilIdle());
  EXPECT_EQ(Tally(window_->TextOf("Label1")), "Passed 4    Failed 0    Running 0");
  std::vector<std::uint8_t> padded = image;
  padded.resize(6 * 512, 0x00);
  const std::vector<std::vector<std::string>> rows = window_->RowsOf("ListView1");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kUnits));
  for (int unit = 0; unit < kUnits; ++unit) {
    SCOPED_TRACE(unit);
    EXPECT_EQ(rows[static_cast<std::size_t>(unit)],
              (std::vector<std::string>{Slot(unit), SerialOf(unit), "Restart to normal mode",
                                        "100%", "passed"}));
    EXPECT_EQ(sim_.Firmware(unit).Flash(Processor::kDsp), padded);
    EXPECT_EQ(sim_.Firmware(unit).RestartCount(), 1);
  }
  EXPECT_EQ(sim_.OpenHandleCount(), 0);
  // The records say what the tally says: a start and an end per unit, as the
  // command-line station writes them.
  const std::vector<nlohmann::json> records = Records(log);
  ASSERT_EQ(records.size(), 2u * kUnits);
  std::set<std::string> ended;
  for (const nlohmann::json& r : records) {
    EXPECT_EQ(r["program"], "vela-manager");
    EXPECT_EQ(r["command"], "update-dsp");
    EXPECT_EQ(r["image"]["size"], 3000);
    if (r["record"] == "end") {
      EXPECT_EQ(r["outcome"], "succeeded");
      EXPECT_EQ(r["exit_status"], 0);
      ended.insert(r["device"]["serial"].get<std::string>());
    }
  }
  EXPECT_EQ(ended, (std::set<std::string>{"UNIT001", "UNIT002", "UNIT003", "UNIT004"}));
  ASSERT_TRUE(window_->Close());
}

// Every unit the page writes has its history in the window's journal, as the
// command-line station's units have: the session's own wiring, each unit once,
// named as it was read before its job.
TEST_P(ProductionPageTest, EachUnitsRecordIsKeptInTheJournalOnce) {
  const std::filesystem::path journal = Folder() / "journal.jsonl";
  WindowOptions options;
  options.simulate = true;
  options.journal = journal.string();
  WindowSession session(options);
  ASSERT_EQ(session.Problem(), "");
  ProductionSetup setup = session.Production();
  // The fixture's four units (the session's simulated device stays unused).
  setup.bus = [this] {
    StationBus bus;
    bus.watcher = &sim_;
    bus.platformForJob = [this] {
      return std::shared_ptr<DevicePlatform>(&sim_, [](DevicePlatform*) {});
    };
    return bus;
  };
  ASSERT_TRUE(OpenPage(setup));
  ChooseImage(3000);
  window_->TypeInto("Edit3", "4");
  const bool idle = RunUntilIdle();
  ASSERT_TRUE(window_->Close());
  ASSERT_TRUE(idle) << window_->TextOf("Label3");
  session.Finish();
  std::set<std::string> slots;
  for (const nlohmann::json& r : Records(journal)) {
    SCOPED_TRACE(r.dump());
    EXPECT_EQ(r["record"], "journal");
    EXPECT_EQ(r["front_end"], "window");
    EXPECT_EQ(r["outcome"], "succeeded");
    const std::string slot = r["slot"].get<std::string>();
    EXPECT_TRUE(slots.insert(slot).second) << "a unit kept twice";
    int unit = 0;
    while (unit < kUnits && Slot(unit) != slot) ++unit;
    ASSERT_LT(unit, kUnits);
    EXPECT_EQ(r["unit"]["serial"], SerialOf(unit));
  }
  EXPECT_EQ(slots.size(), static_cast<std::size_t>(kUnits));
}

// A journal that cannot take a record: no unit is touched.
TEST_P(ProductionPageTest, AJournalThatCannotBeWrittenKeepsStartFromEveryUnit) {
  ProductionSetup setup;
  setup.journal = Folder().string();  // a folder: no record can be appended to it
  setup.recorded = [](const nlohmann::ordered_json&, const UnitReport&) {
    return AppendResult{true, {}};
  };
  ASSERT_TRUE(OpenPage(setup));
  ChooseImage(1000);
  window_->Press("BitBtn8");
  EXPECT_TRUE(StartsWith(window_->TextOf("Label3"), "The journal '")) << window_->TextOf("Label3");
  EXPECT_TRUE(window_->Enabled("BitBtn8"));
  EXPECT_TRUE(sim_.Transcript().empty());
  ASSERT_TRUE(window_->Close());
}

// One unit's erase fails, or it is pulled out while it is written: it alone
// ends failed, the others are written all the same.
void ExpectOnlyUnitFailed(WindowDriver& window, SimPlatform& sim, int failed,
                          const std::vector<std::vector<std::string>>& rows) {
  EXPECT_EQ(Tally(window.TextOf("Label1")), "Passed 3    Failed 1    Running 0");
  ASSERT_EQ(rows.size(), 4u);
  for (int unit = 0; unit < 4; ++unit) {
    SCOPED_TRACE(unit);
    const std::string& result = rows[static_cast<std::size_t>(unit)][4];
    if (unit == failed) {
      EXPECT_TRUE(StartsWith(result, "failed: ")) << result;
    } else {
      EXPECT_EQ(result, "passed");
      EXPECT_EQ(sim.Firmware(unit).RestartCount(), 1);
    }
  }
}

TEST_P(ProductionPageTest, AUnitWhoseEraseFailsEndsFailedAloneTheOthersPass) {
  BootloaderFirmware::EraseBehaviour erase = sim_.Firmware(2).GetEraseBehaviour(Processor::kDsp);
  erase.dspStatus = 0x01;  // the erase reports a failure
  sim_.Firmware(2).SetEraseBehaviour(Processor::kDsp, erase);
  ASSERT_TRUE(OpenPage());
  ChooseImage(3000);
  window_->TypeInto("Edit3", "4");
  ASSERT_TRUE(RunUntilIdle());
  ExpectOnlyUnitFailed(*window_, sim_, 2, window_->RowsOf("ListView1"));
  EXPECT_TRUE(sim_.Firmware(2).BlockAddresses(Processor::kDsp).empty());
  EXPECT_EQ(sim_.OpenHandleCount(), 0);
  ASSERT_TRUE(window_->Close());
}

TEST_P(ProductionPageTest, AUnitPulledMidWriteEndsFailedAloneTheOthersPass) {
  ASSERT_TRUE(OpenPage());
  const std::vector<std::uint8_t> image = ChooseImage(200 * 512);
  window_->TypeInto("Edit3", "4");
  // Pulled out while its blocks go over, as at a bench: the fourth block's
  // address request meets a device that has gone (whatever the machine's pace).
  SimFaultRule pull;
  pull.fault = SimFault::kDeviceGone;
  pull.kind = SimRequestKind::kControl;
  pull.bRequest = reqBlockAddressDsp;
  pull.path = Slot(1);
  pull.skip = 3;
  sim_.InjectFault(pull);
  ASSERT_TRUE(RunUntilIdle());
  const std::vector<std::vector<std::string>> rows = window_->RowsOf("ListView1");
  ExpectOnlyUnitFailed(*window_, sim_, 1, rows);
  EXPECT_LT(sim_.Firmware(1).BlockAddresses(Processor::kDsp).size(), 200u);
  EXPECT_EQ(sim_.Firmware(3).Flash(Processor::kDsp), image);
  ASSERT_TRUE(window_->Close());
}

TEST_P(ProductionPageTest, AUnitBackAfterItsRestartIsNotWrittenAgain) {
  for (int unit = 1; unit < kUnits; ++unit) sim_.UnplugDevice(static_cast<std::size_t>(unit));
  ASSERT_TRUE(OpenPage());
  ChooseImage(3000);
  window_->Press("BitBtn8");
  ASSERT_TRUE(window_->PumpUntil([&] { return ResultOf(0) == "passed"; }));
  // Unplugged and plugged in again, as a unit comes back once it has restarted.
  sim_.UnplugDevice(0);
  ASSERT_TRUE(window_->PumpUntil([&] { return ResultOf(0) == "passed, departed"; }));
  SimDeviceSpec back;
  back.path = Slot(0);
  back.firmware = sim_.FirmwarePtr(0);
  sim_.AddDevice(back);
  // A raw image cannot show whether the unit holds it: the station skips the
  // unit by its serial and says so (a package's unit showing its build is "done").
  ASSERT_TRUE(window_->PumpUntil([&] { return ResultOf(0).rfind("skipped: ", 0) == 0; }));
  EXPECT_EQ(sim_.Firmware(0).EraseCount(Processor::kDsp), 1);
  EXPECT_EQ(Tally(window_->TextOf("Label1")), "Passed 1    Failed 0    Running 0");
  window_->Press("BitBtn9");
  ASSERT_TRUE(window_->PumpUntil([&] { return Idle(); }));
  ASSERT_TRUE(window_->Close());
}

TEST_P(ProductionPageTest, StopWithThreeWritingAbortsEachAtASafePointAndRestartsIt) {
  sim_.UnplugDevice(3);  // three units on the bench
  PaceUnits();
  ASSERT_TRUE(OpenPage());
  ChooseImage(1024 * 512);
  window_->Press("BitBtn8");
  ASSERT_TRUE(UntilWriting({0, 1, 2}, 2));
  // The choices hold still while the units are written; Stop does not.
  for (const char* held : {"BitBtn8", "BitBtn7", "ComboBox1", "CheckBox1", "CheckBox2", "Edit3"}) {
    EXPECT_FALSE(window_->Enabled(held)) << held;
  }
  EXPECT_TRUE(window_->Enabled("BitBtn9"));
  window_->Press("BitBtn9");
  ASSERT_TRUE(window_->PumpUntil([&] { return Idle() && window_->Enabled("BitBtn8"); }));
  EXPECT_TRUE(StartsWith(window_->TextOf("Label3"), "Stopped."));
  for (int unit = 0; unit < 3; ++unit) {
    SCOPED_TRACE(unit);
    EXPECT_EQ(ResultOf(unit), "aborted: Write firmware...User abort.");
    EXPECT_EQ(sim_.Firmware(unit).RestartCount(), 1);
    EXPECT_LT(sim_.Firmware(unit).BlockAddresses(Processor::kDsp).size(), 1024u);
  }
  EXPECT_EQ(Tally(window_->TextOf("Label1")), "Passed 0    Failed 3    Running 0");
  EXPECT_EQ(sim_.OpenHandleCount(), 0);
  ASSERT_TRUE(window_->Close());
}

TEST_P(ProductionPageTest, CloseWhileUnitsRunAsksThenWaitsForTheLastUnitsLastLine) {
  sim_.UnplugDevice(3);
  sim_.UnplugDevice(2);
  PaceUnits();
  const std::filesystem::path log = Folder() / "runs.log";
  ProductionSetup setup;
  setup.logFile = log.string();
  ASSERT_TRUE(OpenPage(setup));
  ChooseImage(1024 * 512);
  window_->Press("BitBtn8");
  ASSERT_TRUE(UntilWriting({0, 1}, 2));
  // No: the window stays and the units go on.
  window_->AnswerQuestionsWith(false);
  window_->Press("BitBtn10");
  ASSERT_TRUE(window_->PumpUntil([&] { return window_->QuestionsAsked() == 1; }));
  EXPECT_FALSE(window_->Enabled("BitBtn8"));
  EXPECT_TRUE(StartsWith(window_->TextOf("Label3"), "Running"));
  const std::size_t before = sim_.Firmware(0).BlockAddresses(Processor::kDsp).size();
  ASSERT_TRUE(window_->PumpUntil(
      [&] { return sim_.Firmware(0).BlockAddresses(Processor::kDsp).size() > before + 2; }));
  // Yes: every unit stops at its next safe point, and the window goes once
  // the last has restarted and its record is written.
  window_->AnswerQuestionsWith(true);
  ASSERT_TRUE(window_->Close());
  EXPECT_EQ(window_->QuestionsAsked(), 2);
  std::vector<std::string> outcomes;
  for (const nlohmann::json& r : Records(log)) {
    if (r["record"] == "end") outcomes.push_back(r["outcome"].get<std::string>());
  }
  EXPECT_EQ(outcomes, (std::vector<std::string>{"aborted", "aborted"}));
  for (int unit = 0; unit < 2; ++unit) EXPECT_EQ(sim_.Firmware(unit).RestartCount(), 1);
  EXPECT_EQ(sim_.OpenHandleCount(), 0);
  // The first page's keys as ever, the page's own beside them.
  EXPECT_NE(ReadStartUpIn(Folder(), "Left", -99999), -99999);
  EXPECT_EQ(ReadSetting(Folder(), "Image"), (Folder() / "line.bin").string());
}

TEST_P(ProductionPageTest, WhileThePageRunsTheFirstPagesJobButtonsAreHeldAndTheReverse) {
  HeldJob held;
  PaceUnits();
  sim_.UnplugDevice(3);
  sim_.UnplugDevice(2);
  sim_.UnplugDevice(1);
  ASSERT_TRUE(window_->CreateWithProduction(held.Jobs(), {}));
  ASSERT_TRUE(window_->Start());
  window_->ShowPage(1);
  ChooseImage(1024 * 512);
  window_->Press("BitBtn8");
  ASSERT_TRUE(UntilWriting({0}, 2));
  for (const char* button : {"BitBtn1", "BitBtn3", "BitBtn5"}) {
    SCOPED_TRACE(button);
    EXPECT_FALSE(window_->Enabled(button));
    window_->Press(button);
    EXPECT_EQ(PeekCommand(), cmdIdle);
  }
  window_->Press("BitBtn9");
  ASSERT_TRUE(window_->PumpUntil([&] { return Idle() && window_->Enabled("BitBtn8"); }));
  for (const char* button : {"BitBtn1", "BitBtn3", "BitBtn5"}) {
    EXPECT_TRUE(window_->Enabled(button)) << button;
  }
  // A first page's job running: Start waits for it.
  window_->ShowPage(0);
  window_->Press("BitBtn1");
  ASSERT_TRUE(window_->PumpUntil([&] { return !window_->Enabled("BitBtn1"); }));
  window_->ShowPage(1);
  EXPECT_FALSE(window_->Enabled("BitBtn8"));
  window_->Press("BitBtn8");
  EXPECT_FALSE(StartsWith(window_->TextOf("Label3"), "Running"));
  EXPECT_EQ(sim_.Firmware(0).RestartCount(), 1);  // the aborted run's restart alone
  held.release.store(true);
  ASSERT_TRUE(window_->PumpUntil([&] { return window_->Enabled("BitBtn8"); }));
  ASSERT_TRUE(window_->Close());
}

TEST_P(ProductionPageTest, StartIsRefusedWithAReasonAndTouchesNoUnit) {
  struct Case {
    const char* name;
    bool image;
    const char* count;
    const char* said;
  } const cases[] = {
      {"no image", false, "0", "Choose the image or package to write with \"...\"."},
      {"a count that is no number", true, "ten",
       "Stop after: a whole number of units, 0 for "
       "no limit."},
  };
  ASSERT_TRUE(OpenPage());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.image) ChooseImage(1000);
    window_->TypeInto("Edit3", c.count);
    window_->Press("BitBtn8");
    EXPECT_EQ(window_->TextOf("Label3"), c.said);
    EXPECT_TRUE(window_->Enabled("BitBtn8"));
    EXPECT_TRUE(window_->RowsOf("ListView1").empty());
  }
  EXPECT_TRUE(sim_.Transcript().empty());
  ASSERT_TRUE(window_->Close());
}

TEST_P(ProductionPageTest, TheChoicesAreKeptInTheirOwnSectionAndReadAtStartUp) {
  WriteStartUpIn(Folder(), 130, 110);
  ASSERT_TRUE(OpenPage());
  ChooseImage(1000);
  window_->ChooseItem("ComboBox1", 1);
  window_->SetChecked("CheckBox1", true);
  window_->TypeInto("Edit3", "7");
  ASSERT_TRUE(window_->Close());
  EXPECT_EQ(ReadSetting(Folder(), "Image"), (Folder() / "line.bin").string());
  EXPECT_EQ(ReadSetting(Folder(), "Processor"), "UI");
  EXPECT_EQ(ReadSetting(Folder(), "NewOnly"), "1");
  EXPECT_EQ(ReadSetting(Folder(), "UniqueSerials"), "0");
  EXPECT_EQ(ReadSetting(Folder(), "Count"), "7");
  EXPECT_EQ(ReadStartUpIn(Folder(), "Left", 0), 130);
  EXPECT_EQ(ReadStartUpIn(Folder(), "Top", 0), 110);

  window_ = GetParam().make();
  ASSERT_TRUE(OpenPage());
  EXPECT_EQ(window_->TextOf("Edit2"), (Folder() / "line.bin").string());
  EXPECT_EQ(window_->TextOf("ComboBox1"), "UI");
  EXPECT_TRUE(window_->Checked("CheckBox1"));
  EXPECT_FALSE(window_->Checked("CheckBox2"));
  EXPECT_EQ(window_->TextOf("Edit3"), "7");
  ASSERT_TRUE(window_->Close());
}
