#include "app/common/ProductionController.h"

#include <cstring>
#include <utility>

#include "app/common/SettingsLocation.h"
#include "app/common/WorkingFolder.h"
#include "jobs/CommandMailbox.h"
#include "jobs/UpdatePolicy.h"
#include "platform/AppendFile.h"
#include "platform/Clock.h"
#include "settings/Ini.h"
#include "station/StationImage.h"

namespace {

constexpr int kProductionRadix = 10;
// A count beyond this is a typing slip, not a line's day.
constexpr std::uint32_t kMaxProductionCount = 1'000'000;
constexpr const char* kJobButtons[] = {"BitBtn1", "BitBtn3", "BitBtn5"};
// What the page holds still while it runs.
constexpr const char* kChoiceControls[] = {"BitBtn7", "ComboBox1", "CheckBox1", "CheckBox2",
                                           "Edit3"};

// The count's text: digits only (blanks around them allowed, nothing at all
// meaning 0); nullopt when it is no whole number of units.
std::optional<std::uint32_t> CountOf(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return 0;
  const std::size_t last = text.find_last_not_of(' ');
  std::uint32_t value = 0;
  for (std::size_t i = first; i <= last; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > kMaxProductionCount) return std::nullopt;
  }
  return value;
}

Processor ProcessorOf(int index) {
  return index == 1 ? Processor::kUi : Processor::kDsp;
}

std::string ReadProductionText(CIni& ini, const char* key) {
  const int length = ini.ReadString(kProductionSection, key, nullptr, 0, "");
  std::string value(static_cast<std::size_t>(length), '\0');
  ini.ReadString(kProductionSection, key, value.data(), length, "");
  return value;
}

std::string TallyText(const ProductionTally& tally, std::uint64_t elapsedMs) {
  const int ended = tally.passed + tally.failed;
  const long long perHour =
      elapsedMs > 0
          ? static_cast<long long>(ended * 3'600'000.0 / static_cast<double>(elapsedMs) + 0.5)
          : 0;
  return "Passed " + std::to_string(tally.passed) + "    Failed " + std::to_string(tally.failed) +
         "    Running " + std::to_string(tally.running) + "    " + std::to_string(perHour) +
         " units/h";
}

}  // namespace

StationBus ActivePlatformBus() {
  StationBus bus;
  bus.watcher = &ActivePlatform();
  DevicePlatform* platform = bus.watcher;
  bus.platformForJob = [platform] {
    return std::shared_ptr<DevicePlatform>(platform, [](DevicePlatform*) {});
  };
  return bus;
}

ProductionController::ProductionController(ProductionSkin& skin, WindowSkin& window,
                                           ProductionSetup setup)
    : skin_(skin), window_(window), setup_(std::move(setup)) {}

ProductionController::~ProductionController() {
  StopAndWait();
}

void ProductionController::Start() {
  if (started_) return;
  started_ = true;
  // The file the window controller's start-up chose: the same working folder.
  settingsFile_ = SettingsFileFor(WorkingFolder.empty() ? CurrentWorkingFolder() : WorkingFolder);
  CIni ini;
  ini.SetPath(settingsFile_.c_str());
  ProductionChoices choices;
  choices.image = ReadProductionText(ini, "Image");
  choices.processor = ReadProductionText(ini, "Processor") == "UI" ? 1 : 0;
  choices.newOnly = ini.ReadInteger(kProductionSection, "NewOnly", 0, kProductionRadix) != 0;
  choices.uniqueSerials =
      ini.ReadInteger(kProductionSection, "UniqueSerials", 0, kProductionRadix) != 0;
  const int count = ini.ReadInteger(kProductionSection, "Count", 0, kProductionRadix);
  choices.count = count > 0 && static_cast<std::uint32_t>(count) <= kMaxProductionCount
                      ? std::to_string(count)
                      : std::string("0");
  skin_.ShowChoices(choices);
  ShowTally({});
  if (!setup_.unavailable.empty()) Say(setup_.unavailable);
}

void ProductionController::Press(const char* button) {
  const auto is = [button](const char* name) { return std::strcmp(button, name) == 0; };
  if (is("BitBtn7")) {
    ChooseImage();
  } else if (is("BitBtn8")) {
    StartStation();
  } else if (is("BitBtn9")) {
    Stop();
  } else if (is("BitBtn10")) {
    window_.RequestClose();
  }
}

void ProductionController::ChoicesChanged() {
  if (!started_ || Running()) return;
  Save(skin_.ShownChoices());
}

void ProductionController::ChooseImage() {
  if (Running() || closeWhenEnded_) return;
  ProductionChoices choices = skin_.ShownChoices();
  const std::optional<std::string> file = window_.AskForFile(WorkingFolder);
  if (!file) return;  // cancelled: the image stays as it was
  choices.image = *file;
  skin_.ShowChoices(choices);
  Say({});
  Save(choices);
}

void ProductionController::Save(const ProductionChoices& choices) {
  if (!started_) return;
  PrepareSettingsFolder(settingsFile_);
  CIni ini;
  ini.SetPath(settingsFile_.c_str());
  ini.WriteString(kProductionSection, "Image", choices.image.c_str());
  ini.WriteString(kProductionSection, "Processor", choices.processor == 1 ? "UI" : "DSP");
  const std::optional<std::uint32_t> count = CountOf(choices.count);
  ini.WriteIntegers(kProductionSection,
                    {{"NewOnly", choices.newOnly ? 1 : 0},
                     {"UniqueSerials", choices.uniqueSerials ? 1 : 0},
                     {"Count", static_cast<int>(count.value_or(0))}},
                    kProductionRadix);
}

void ProductionController::StartStation() {
  if (Running() || closeWhenEnded_) return;
  if (!setup_.unavailable.empty()) {
    Say(setup_.unavailable);
    return;
  }
  // The first page's job holds the bus; the page waits for it.
  if (firstPageJobs_ > 0 || PeekCommand() != cmdIdle) {
    Say("A job of the first page is running: Start once it has ended.");
    return;
  }
  const ProductionChoices choices = skin_.ShownChoices();
  const std::optional<std::uint32_t> count = CountOf(choices.count);
  if (!count) {
    Say("Stop after: a whole number of units, 0 for no limit.");
    return;
  }
  if (choices.image.empty()) {
    Say("Choose the image or package to write with \"...\".");
    return;
  }
  const Processor processor = ProcessorOf(choices.processor);
  const UpdatePolicy policy = setup_.policy ? *setup_.policy : UpdatePolicy{};
  const StationImageChoice image = ChooseStationImage(choices.image, processor, policy);
  if (!image.ok) {
    Say(image.reason);
    return;
  }
  // A run that would leave no records must not touch a unit.
  if (!setup_.logFile.empty()) {
    const AppendResult writable = CanAppendRecord(setup_.logFile);
    if (!writable.ok) {
      Say("The log '" + setup_.logFile + "' cannot be written: " + writable.reason);
      return;
    }
  }
  if (!setup_.journal.empty() && setup_.recorded) {
    const AppendResult writable = CanAppendRecord(setup_.journal);
    if (!writable.ok) {
      Say("The journal '" + setup_.journal + "' cannot be written: " + writable.reason);
      return;
    }
  }
  Save(choices);

  StationOptions options;
  options.job = &UpdateJobOf(processor);
  options.image = image.path;
  options.chosen = image.chosen;
  options.policy = std::make_shared<const UpdatePolicy>(policy);
  options.newOnly = choices.newOnly;
  options.uniqueSerials = choices.uniqueSerials;
  options.count = *count;

  ProductionView::Options view;
  view.logFile = setup_.logFile;
  view.recorded = setup_.recorded;
  view.facts = RunFacts{setup_.program,
                        setup_.version,
                        options.job->command,
                        {},
                        {},
                        ChosenImageFacts(*image.chosen)};
  view.changed = [this] { skin_.RequestRefresh(); };
  view_ = std::make_unique<ProductionView>(std::move(view));
  lastSummary_.reset();
  stop_.store(false);
  ended_.store(false);
  startMs_ = ActiveClock().NowMs();
  ShowIdleControls(false);
  skin_.ShowSlots({});
  ShowTally({});
  Say("Running: every unit plugged in gets the image.");
  StationBus bus = setup_.bus ? setup_.bus() : ActivePlatformBus();
  runner_ = std::thread([this, options = std::move(options), bus = std::move(bus)]() mutable {
    Station station(std::move(options), std::move(bus), *view_, [this] { return stop_.load(); });
    station.Run();
    ended_.store(true);
    skin_.RequestRefresh();
  });
}

void ProductionController::Stop() {
  if (!Running() || stop_.load()) return;
  stop_.store(true);
  Say("Stopping: each unit ends at its next safe point.");
}

void ProductionController::FirstPageJobButton(JobButton, bool enabled) {
  firstPageJobs_ += enabled ? -1 : 1;
  if (firstPageJobs_ < 0) firstPageJobs_ = 0;
  if (!Running()) skin_.SetEnabled("BitBtn8", firstPageJobs_ == 0);
}

void ProductionController::ShowIdleControls(bool idle) {
  skin_.SetEnabled("BitBtn8", idle && firstPageJobs_ == 0);
  for (const char* name : kChoiceControls) skin_.SetEnabled(name, idle);
  for (const char* name : kJobButtons) skin_.SetEnabled(name, idle);
}

void ProductionController::ShowTally(const ProductionView::Snapshot& snapshot) {
  const std::uint64_t elapsed = view_ ? ActiveClock().NowMs() - startMs_ : 0;
  skin_.ShowText("Label1", TallyText(snapshot.tally, elapsed));
}

void ProductionController::Refresh() {
  if (!view_) return;
  // Read before the snapshot: once the station has ended, the view has had
  // its last call, and this snapshot is the run's last word.
  const bool ended = ended_.load();
  const ProductionView::Snapshot snapshot = view_->Take();
  skin_.ShowSlots(snapshot.rows);
  ShowTally(snapshot);
  if (!Running() || !ended) return;
  runner_.join();
  lastSummary_ = snapshot.summary;
  ShowIdleControls(true);
  std::string said = stop_.load() ? "Stopped." : "Done.";
  if (snapshot.summary) {
    const StationSummary& s = *snapshot.summary;
    said += " Passed " + std::to_string(s.passed) + ", failed " + std::to_string(s.failed) +
            ", aborted " + std::to_string(s.aborted) + ", refused " + std::to_string(s.refused) +
            ".";
  }
  if (!snapshot.logWritten) said += " Some records could not be written to the log.";
  Say(said);
  if (closeWhenEnded_) window_.RequestClose();
}

bool ProductionController::MayClose() {
  if (!Running()) return true;
  if (closeWhenEnded_) return false;  // asked already: the close waits for the last unit
  const int running = view_ ? view_->Take().tally.running : 0;
  const std::string units = running == 1 ? "1 unit is" : std::to_string(running) + " units are";
  if (!skin_.Ask(units + " being written. Stop every unit at its next safe point and close " +
                 "once the last has ended?")) {
    return false;
  }
  // The close goes on from Refresh once the last unit has ended (also when
  // the run ended by itself while the question was open).
  closeWhenEnded_ = true;
  Stop();
  return false;
}

bool ProductionController::StopForClose() {
  if (!Running()) return true;
  closeWhenEnded_ = true;
  Stop();
  return false;
}

void ProductionController::StopAndWait() {
  if (!Running()) return;
  stop_.store(true);
  runner_.join();
  if (view_) lastSummary_ = view_->Take().summary;
}
