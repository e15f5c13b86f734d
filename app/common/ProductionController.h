#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/common/ProductionView.h"
#include "app/common/WindowController.h"
#include "jobs/JobWindow.h"
#include "jobs/UpdatePolicy.h"
#include "station/Station.h"

// The production page's choices as its controls show them.
struct ProductionChoices {
  std::string image;           // Edit2: the image or package every unit gets
  int processor = 0;           // ComboBox1: the index of "DSP" or "UI"
  bool newOnly = false;        // CheckBox1: only units plugged in after Start
  bool uniqueSerials = false;  // CheckBox2: refuse units whose serial is not unique
  std::string count = "0";     // Edit3: stop after this many units; 0 for no limit

  friend bool operator==(const ProductionChoices&, const ProductionChoices&) = default;
};

// What the controller asks of the production page's controls; all of it on
// the UI thread but RequestRefresh.
class ProductionSkin {
 public:
  virtual ~ProductionSkin() = default;
  virtual ProductionChoices ShownChoices() const = 0;
  virtual void ShowChoices(const ProductionChoices& choices) = 0;
  virtual void ShowSlots(const std::vector<SlotRow>& rows) = 0;
  // A label's text (Label1 the tally, Label3 what the page has to say).
  virtual void ShowText(const char* label, const std::string& text) = 0;
  // A control of either page by its component name.
  virtual void SetEnabled(const char* name, bool enabled) = 0;
  // Any thread, without waiting: asks the UI thread to call Refresh soon.
  // Several requests before it does may make one call.
  virtual void RequestRefresh() = 0;
  // A question for the person (yes or no), modal: the close asked for while
  // units run.
  virtual bool Ask(const std::string& question) = 0;
};

// Where the page's station works and what it records: the bus (made at each
// Start), the run log's file (--log FILE) and the program's name and version
// in each unit's record. No bus: the page says why it cannot run.
struct ProductionSetup {
  std::function<StationBus()> bus;
  std::string unavailable;  // non-empty: why the page cannot run in this session
  std::string logFile;
  // The journal every unit's record is kept in (empty: none), probed before
  // Start as the log is; `recorded` appends each unit's end record there (the
  // session's, which knows the journal's form).
  std::string journal;
  std::function<AppendResult(const nlohmann::ordered_json& end, const UnitReport& report)> recorded;
  std::string program = "vela-manager";
  std::string version;
  // What the page's updates may take: the window's update policy.
  std::shared_ptr<const UpdatePolicy> policy;
};

// The bus on the active platform, for the simulated bus (one thread-safe
// platform serves every unit's job).
StationBus ActivePlatformBus();

// The settings of the production page, in a section of their own.
inline constexpr char kProductionSection[] = "Production";

// The production page's rules, with no toolkit: the station run from the
// window, its choices kept in the settings file, Start refused with a reason,
// Stop at every unit's next safe point, the first page's job buttons held
// while it runs (and Start while one of theirs does), the close that waits for
// the last unit. The skin carries it out with its controls.
class ProductionController {
 public:
  ProductionController(ProductionSkin& skin, WindowSkin& window, ProductionSetup setup);
  // A run still going is stopped and waited for.
  ~ProductionController();
  ProductionController(const ProductionController&) = delete;
  ProductionController& operator=(const ProductionController&) = delete;

  // The window's first activation, after the window controller's start-up:
  // the page's choices from the settings file. Later calls do nothing.
  void Start();

  // The page's buttons by their component names ("BitBtn7" "...", "BitBtn8"
  // Start, "BitBtn9" Stop, "BitBtn10" Close); any other name does nothing.
  void Press(const char* button);
  // The user changed a choice on the page: it is kept.
  void ChoicesChanged();
  // The first page's job button changed its state (the worker's call).
  void FirstPageJobButton(JobButton button, bool enabled);

  // Shows the station's state; once it has ended, the page is idle again (and
  // a close waiting for it goes on). On the UI thread, when RequestRefresh asks.
  void Refresh();

  bool Running() const { return runner_.joinable(); }
  // Whether a first page's job may be posted: not while the page runs.
  bool HoldsJobs() const { return Running(); }

  // The window's close request: true when it may close now. With units
  // running the person is asked; yes stops them and closes once the last has
  // ended, no leaves the window as it is.
  bool MayClose();
  // A close that can't ask (a signal, the end of the session): stops every unit
  // and closes once the last has ended. True when nothing runs.
  bool StopForClose();
  // Stops every unit and waits for the station's end, serving nothing: for the
  // window's destruction, once its loop no longer runs.
  void StopAndWait();

  // The station's end as the page saw it (tests and the skins).
  const std::optional<StationSummary>& LastSummary() const { return lastSummary_; }

 private:
  void StartStation();
  void ChooseImage();
  void Stop();
  void Save(const ProductionChoices& choices);
  void ShowIdleControls(bool idle);
  void ShowTally(const ProductionView::Snapshot& snapshot);
  void Say(const std::string& text) { skin_.ShowText("Label3", text); }

  ProductionSkin& skin_;
  WindowSkin& window_;
  ProductionSetup setup_;
  std::string settingsFile_;
  bool started_ = false;
  int firstPageJobs_ = 0;  // first page's job buttons the worker has disabled
  bool closeWhenEnded_ = false;
  std::uint64_t startMs_ = 0;
  std::unique_ptr<ProductionView> view_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  std::optional<StationSummary> lastSummary_;
  std::thread runner_;
};
