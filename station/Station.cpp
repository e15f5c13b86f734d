#include "station/Station.h"

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "jobs/JobContext.h"
#include "platform/Clock.h"
#include "station/UnitJob.h"
#include "station/UnitWindow.h"
#include "transport/Discovery.h"

namespace {

// What the station knows about one slot.
struct Slot {
  bool present = false;
  bool atStart = false;      // attached when the station started (and given its job)
  bool handled = false;      // this attachment has had its turn (or was left alone)
  bool waitingTurn = false;  // arrived again while its earlier job still ran
  std::string serial;        // the unit there now, once identified
  bool identified = false;
  std::atomic<std::uint8_t> abort{0};
  std::atomic<bool> finished{false};
  std::thread thread;
};

}  // namespace

struct Station::State {
  StationOptions options;
  StationBus bus;
  StationView& view;
  std::function<bool()> stopRequested;

  // Set by the platform's notice of a device arriving or leaving.
  std::atomic<bool> busChanged{false};

  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Slot>> slots;  // guarded by mutex (the map and fields)
  std::set<std::string> passedKeys;                    // guarded by mutex
  std::uint32_t jobsStarted = 0;                       // guarded by mutex
  bool stopping = false;                               // guarded by mutex
  StationSummary summary;                              // guarded by mutex

  State(StationOptions o, StationBus b, StationView& v, std::function<bool()> s)
      : options(std::move(o)), bus(std::move(b)), view(v), stopRequested(std::move(s)) {}

  // The key a pass is remembered by: the serial when it tells the unit apart,
  // its slot otherwise.
  static std::string PassKey(const UnitInfo& unit) {
    return unit.serialUnique ? "serial:" + unit.serial : "slot:" + unit.slot;
  }

  bool CountReachedLocked() const { return options.count != 0 && jobsStarted >= options.count; }

  // The unit's identity, and whether it is told apart (under the lock: the
  // other slots' serials are read).
  UnitInfo IdentifyLocked(const std::string& slotPath, const std::string& serial) {
    UnitInfo unit;
    unit.slot = slotPath;
    unit.serial = serial;
    unit.serialUnique = !serial.empty();
    for (auto& [path, other] : slots) {
      if (path == slotPath || !other->present || !other->identified || serial.empty()) continue;
      if (other->serial == serial) {
        unit.serialUnique = false;
        unit.sameSerialSlot = path;
        // The other unit is no longer told apart by its serial either.
        if (passedKeys.erase("serial:" + serial) != 0) passedKeys.insert("slot:" + path);
      }
    }
    Slot& mine = *slots.at(slotPath);
    mine.serial = serial;
    mine.identified = true;
    return unit;
  }

  void Record(const UnitReport& report) {
    std::lock_guard lock(mutex);
    switch (report.end) {
      case UnitEnd::kPassed:
        ++summary.passed;
        passedKeys.insert(PassKey(report.unit));
        break;
      case UnitEnd::kFailed:
        ++summary.failed;
        break;
      case UnitEnd::kAborted:
        ++summary.aborted;
        break;
      case UnitEnd::kAlreadyDone:
        ++summary.alreadyDone;
        break;
      case UnitEnd::kRefused:
        ++summary.refused;
        break;
    }
    if (report.end == UnitEnd::kFailed || report.end == UnitEnd::kAborted ||
        report.end == UnitEnd::kRefused) {
      summary.unsuccessful.push_back(report);
    }
  }

  // The unit's thread: identity, the decision, the job.
  void RunUnit(const std::string& slotPath, Slot& slot) {
    const std::shared_ptr<DevicePlatform> platform = bus.platformForJob();
    UnitWindow* window = nullptr;
    std::optional<UnitWindow> unitWindow;
    UnitReport report;
    JobContext context{NoWindow(), BusContext{platform.get(), slotPath, {}, false}, slot.abort};

    const std::optional<DeviceDetails> details = ReadUnitIdentity(context);
    std::string serial = details ? UnitSerial(*details) : std::string();
    // The line's records are asked outside the lock: a slow database holds
    // up no other slot.
    std::optional<std::string> doneAtLine;
    if (details && options.doneAtLine) doneAtLine = options.doneAtLine(*details);
    bool run = false;
    {
      std::lock_guard lock(mutex);
      report.unit = IdentifyLocked(slotPath, serial);
      report.unit.identity = details;
      if (!details) {
        report.end = UnitEnd::kFailed;
        report.lastLine = "the identity record cannot be read";
      } else if (options.uniqueSerials && !report.unit.serialUnique) {
        report.end = UnitEnd::kRefused;
        report.lastLine = report.unit.serial.empty() ? "no serial number"
                                                     : "serial " + report.unit.serial +
                                                           " also at " + report.unit.sameSerialSlot;
      } else if (!options.repeat && passedKeys.count(PassKey(report.unit)) != 0) {
        report.end = UnitEnd::kAlreadyDone;
        report.lastLine = "passed earlier in this run";
      } else if (doneAtLine) {
        report.end = UnitEnd::kAlreadyDone;
        report.lastLine = *doneAtLine;
      } else if (stopping || CountReachedLocked()) {
        report.end = UnitEnd::kAborted;
        report.lastLine = "the station was ending";
      } else {
        ++jobsStarted;
        run = true;
      }
    }
    JobWindow& shown = view.UnitStarted(report.unit);
    if (run) {
      window = &unitWindow.emplace(shown);
      JobContext job{*window, context.bus, slot.abort};
      report.result = RunUnitJob(options, job, *details);
      report.lastLine = window->LastLine();
      report.end = report.result.outcome == JobOutcome::kSucceeded ? UnitEnd::kPassed
                   : report.result.outcome == JobOutcome::kAborted ? UnitEnd::kAborted
                                                                   : UnitEnd::kFailed;
    }
    Record(report);
    view.UnitEnded(report);
    slot.finished.store(true);
  }

  // A window for the identity read, which reports nothing.
  static JobWindow& NoWindow() {
    class Silent final : public JobWindow {
     public:
      void AppendLog(const std::string&) override {}
      void SetProgressRange(int) override {}
      void SetProgressPosition(int) override {}
      void SetButtonEnabled(JobButton, bool) override {}
    };
    static Silent silent;
    return silent;
  }

  void StartLocked(const std::string& path, Slot& slot) {
    slot.handled = true;
    slot.identified = false;
    slot.finished.store(false);
    slot.abort.store(0);
    slot.thread = std::thread([this, path, &slot] { RunUnit(path, slot); });
  }

  // Joins the threads that have ended and gives a slot whose device came back
  // meanwhile its turn.
  void ReapLocked() {
    for (auto& [path, slot] : slots) {
      if (!slot->thread.joinable() || !slot->finished.load()) continue;
      slot->thread.join();
      if (slot->waitingTurn && slot->present && !stopping && !CountReachedLocked()) {
        slot->waitingTurn = false;
        StartLocked(path, *slot);
      }
    }
  }

  bool RunningLocked() const {
    for (const auto& [path, slot] : slots) {
      if (slot->thread.joinable()) return true;
    }
    return false;
  }

  bool StartUnitsDoneLocked() const {
    for (const auto& [path, slot] : slots) {
      if (slot->atStart && slot->thread.joinable()) return false;
    }
    return true;
  }

  // One listing compared with the last: arrivals get their job, departures are shown.
  void Relist(bool first) {
    const std::optional<std::vector<DeviceCandidate>> listed =
        ListDeviceCandidates(BusContext{bus.watcher, {}, {}, false});
    if (!listed) return;  // no list this time: nothing is taken as gone
    std::set<std::string> now;
    for (const DeviceCandidate& c : *listed) {
      if (IsBootloaderCandidate(c)) now.insert(c.path);
    }
    std::vector<std::string> arrived;
    std::vector<std::string> departed;
    {
      std::lock_guard lock(mutex);
      for (auto& [path, slot] : slots) {
        if (slot->present && now.count(path) == 0) {
          slot->present = false;
          slot->handled = false;
          slot->waitingTurn = false;
          departed.push_back(path);
        }
      }
      for (const std::string& path : now) {
        std::unique_ptr<Slot>& slot = slots[path];
        if (!slot) slot = std::make_unique<Slot>();
        if (slot->present) continue;
        slot->present = true;
        arrived.push_back(path);
      }
    }
    for (const std::string& path : departed) view.Departed(path);
    for (const std::string& path : arrived) view.Arrived(path);
    std::lock_guard lock(mutex);
    for (const std::string& path : arrived) {
      Slot& slot = *slots.at(path);
      if (first && options.newOnly) {
        slot.handled = true;  // attached at the start: left alone
        continue;
      }
      // With --once only the devices attached at the start have their turn.
      if (stopping || CountReachedLocked() || (options.once && !first)) continue;
      if (slot.thread.joinable()) {
        slot.waitingTurn = true;  // its earlier job still ends
        continue;
      }
      slot.atStart = first;
      StartLocked(path, slot);
    }
  }

  void AbortAllLocked() {
    for (auto& [path, slot] : slots) {
      if (slot->thread.joinable()) slot->abort.store(1);
    }
  }

  // No job starts after this; the running ones are aborted and joined (without
  // the lock: an ending job records itself under it).
  void StopAndJoin() {
    std::vector<std::thread*> threads;
    {
      std::lock_guard lock(mutex);
      stopping = true;
      AbortAllLocked();
      for (auto& [path, slot] : slots) {
        if (slot->thread.joinable()) threads.push_back(&slot->thread);
      }
    }
    for (std::thread* t : threads) t->join();
  }

  bool ShouldEndLocked() {
    if (options.once && StartUnitsDoneLocked()) return true;
    if (CountReachedLocked() && !RunningLocked()) return true;
    return false;
  }
};

Station::Station(StationOptions options, StationBus bus, StationView& view,
                 std::function<bool()> stopRequested)
    : state_(std::make_unique<State>(std::move(options), std::move(bus), view,
                                     std::move(stopRequested))) {}

Station::~Station() {
  // Run() joins every thread before it returns; this is the way out of a Run
  // that never got that far.
  if (state_) state_->StopAndJoin();
}

// Sleeps until the next listing is due: kRelistMs, or, with the platform's
// notice, as soon as it says the bus changed (looked at every kNoticeSliceMs).
void Station::AwaitNextListing(bool watched) {
  Clock& clock = ActiveClock();
  if (!watched) {
    clock.SleepMs(kRelistMs);
    return;
  }
  for (std::uint32_t slept = 0; slept < kRelistMs; slept += kNoticeSliceMs) {
    if (state_->busChanged.exchange(false)) return;
    clock.SleepMs(kNoticeSliceMs);
  }
  state_->busChanged.store(false);
}

StationSummary Station::Run() {
  State& s = *state_;
  Clock& clock = ActiveClock();
  const std::uint64_t startMs = clock.NowMs();
  // The notice first, the first list right after it: a device that arrives in
  // between is in that list, and its notice only makes the next list sooner.
  const std::unique_ptr<BusWatch> watch =
      s.bus.watcher->WatchBus([&s] { s.busChanged.store(true); });
  s.Relist(/*first=*/true);
  for (;;) {
    const bool stopAsked = s.stopRequested && s.stopRequested();
    bool stopping = false;
    {
      std::lock_guard lock(s.mutex);
      s.ReapLocked();
      if (!s.stopping && s.ShouldEndLocked()) break;
      if (stopAsked) s.stopping = true;
      stopping = s.stopping;
      if (stopping) {
        // Again at every pass: a job clears its flag as it starts.
        s.AbortAllLocked();
        if (!s.RunningLocked()) break;
      }
    }
    s.view.Tick();
    AwaitNextListing(watch != nullptr);
    if (!stopping) s.Relist(/*first=*/false);
  }
  s.StopAndJoin();
  std::lock_guard lock(s.mutex);
  s.summary.elapsedMs = clock.NowMs() - startMs;
  StationSummary summary = s.summary;
  s.view.Summary(summary);
  return summary;
}
