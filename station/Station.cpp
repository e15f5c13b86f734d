#include "station/Station.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "jobs/DeviceIdentity.h"
#include "jobs/JobContext.h"
#include "jobs/UpdateImage.h"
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
  // Another slot that showed this unit's serial while both were present (set
  // by whichever was identified second, so that each names the other).
  std::string sameSerialSlot;
  std::atomic<std::uint8_t> abort{0};
  // Set when the device leaves: its job ends at its next safe point with the
  // failure line of its step (not as an abort).
  std::atomic<bool> gone{false};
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
  // Wakes the units waiting for the other present units' identities.
  std::condition_variable identityRead;
  std::map<std::string, std::unique_ptr<Slot>> slots;  // guarded by mutex (the map and fields)
  std::map<std::string, std::string> passedKeys;       // key -> slot it passed at; guarded by mutex
  std::uint32_t jobsStarted = 0;                       // guarded by mutex
  bool stopping = false;                               // guarded by mutex
  // Set with stopping, for the jobs: one that starts after the stop still
  // ends at its first safe point (its abort flag it clears as it starts).
  std::atomic<bool> ending{false};
  StationSummary summary;  // guarded by mutex

  State(StationOptions o, StationBus b, StationView& v, std::function<bool()> s)
      : options(std::move(o)), bus(std::move(b)), view(v), stopRequested(std::move(s)) {}

  // The key a pass is remembered by: the serial when it tells the unit apart,
  // its slot otherwise.
  static std::string PassKey(const UnitInfo& unit) {
    return unit.serialUnique ? "serial:" + unit.serial : "slot:" + unit.slot;
  }

  bool CountReachedLocked() const { return options.count != 0 && jobsStarted >= options.count; }

  // A present slot whose identity read is still under way.
  bool IdentityPendingLocked(const std::string& except) const {
    for (const auto& [path, other] : slots) {
      if (path != except && other->present && other->thread.joinable() && !other->identified &&
          !other->finished.load()) {
        return true;
      }
    }
    return false;
  }

  // The unit's identity, and whether it is told apart. It is decided only once
  // every other present unit's identity is known too: two units identified side
  // by side see each other whichever is read first.
  UnitInfo IdentifyLocked(std::unique_lock<std::mutex>& lock, const std::string& slotPath,
                          const std::string& serial) {
    Slot& mine = *slots.at(slotPath);
    mine.serial = serial;
    mine.identified = true;
    identityRead.notify_all();
    identityRead.wait(lock, [&] { return !IdentityPendingLocked(slotPath); });
    UnitInfo unit;
    unit.slot = slotPath;
    unit.serial = serial;
    unit.serialUnique = !serial.empty();
    for (auto& [path, other] : slots) {
      if (path == slotPath || !other->present || !other->identified || serial.empty()) continue;
      if (other->serial == serial) {
        unit.serialUnique = false;
        if (unit.sameSerialSlot.empty()) unit.sameSerialSlot = path;
        if (other->sameSerialSlot.empty()) other->sameSerialSlot = slotPath;
        // The other unit is no longer told apart by its serial either.
        const auto passed = passedKeys.find("serial:" + serial);
        if (passed != passedKeys.end()) {
          passedKeys.emplace("slot:" + passed->second, passed->second);
          passedKeys.erase(passed);
        }
      }
    }
    return unit;
  }

  // What the station does with an identified unit, short of its job; true
  // when the job runs.
  bool DecideLocked(const std::optional<DeviceDetails>& details,
                    const std::optional<std::string>& doneAtLine, UnitReport& report) {
    const UnitInfo& unit = report.unit;
    if (!details) {
      report.end = UnitEnd::kFailed;
      report.result.stoppedAt = JobStep::kReadDetails;
      report.lastLine = "the identity record cannot be read";
      return false;
    }
    if (options.uniqueSerials && !unit.serialUnique) {
      report.end = UnitEnd::kRefused;
      report.lastLine = unit.serial.empty()
                            ? "no serial number"
                            : "serial " + unit.serial + " also at " + unit.sameSerialSlot;
      return false;
    }
    const auto passed = passedKeys.find(PassKey(unit));
    if (!options.repeat && passed != passedKeys.end()) {
      if (options.uniqueSerials) {
        // Serials are said to tell units apart: this one already passed.
        report.end = UnitEnd::kRefused;
        report.lastLine =
            "serial " + unit.serial + " already passed in this run at " + passed->second;
        return false;
      }
      // A package can be told by the device's own build; a raw image only by
      // the serial (or slot) that passed.
      const std::optional<std::string> build = PackageInstalled(*details);
      if (build) {
        report.end = UnitEnd::kAlreadyDone;
        report.lastLine = "passed earlier in this run; its build is the package's " + *build;
        return false;
      }
      if (!IsPackage()) {
        report.end = UnitEnd::kSkipped;
        report.lastLine = "passed earlier in this run at " + passed->second +
                          (!options.job->NeedsImage()
                               ? "; not read again"
                               : "; not flashed again (a raw image: its build is not checked)");
        return false;
      }
      // A package whose version the device does not show: flashed again.
    }
    // Passed at the line before (the line's database, --skip-done).
    if (doneAtLine) {
      report.end = UnitEnd::kAlreadyDone;
      report.lastLine = *doneAtLine;
      return false;
    }
    if (stopping || CountReachedLocked() || !view.RecordsWhole()) {
      report.end = UnitEnd::kNotFlashed;
      report.lastLine = NoJobReasonLocked();
      return false;
    }
    ++jobsStarted;
    return true;
  }

  bool IsPackage() const { return options.chosen && options.chosen->package.has_value(); }

  // The package's version for the processor updated when the device's identity
  // shows it as its build; nothing otherwise (and for a raw image).
  std::optional<std::string> PackageInstalled(const DeviceDetails& details) const {
    if (!IsPackage() || !options.job->NeedsImage()) return std::nullopt;
    const Processor processor = *options.job->processor;
    const DeviceFit fit =
        CheckDeviceFit(*options.chosen->package, details, processor, UpdatePolicy{});
    if (!fit.same) return std::nullopt;
    return options.chosen->package->versionText;
  }

  // Why a unit or an arrival gets no job.
  std::string NoJobReasonLocked() const {
    if (!view.RecordsWhole()) return "the log could not be written";
    if (CountReachedLocked()) return "--count " + std::to_string(options.count) + " was reached";
    if (stopping) return "the station was ending";
    return "--once: it arrived after the start";
  }

  // An arrival that is given no job: listed in the summary as not flashed.
  void NotFlashedLocked(const std::string& path) {
    UnitReport report;
    report.unit.slot = path;
    report.unit.serialUnique = false;
    report.end = UnitEnd::kNotFlashed;
    report.lastLine = NoJobReasonLocked();
    summary.notFlashed.push_back(report);
  }

  void Record(UnitReport& report) {
    std::lock_guard lock(mutex);
    // A unit with its serial seen at another slot since it was identified is
    // recorded as told apart by its slot, naming that one.
    const Slot& slot = *slots.at(report.unit.slot);
    if (!report.unit.serial.empty() && report.unit.sameSerialSlot.empty() &&
        !slot.sameSerialSlot.empty()) {
      report.unit.serialUnique = false;
      report.unit.sameSerialSlot = slot.sameSerialSlot;
    }
    switch (report.end) {
      case UnitEnd::kPassed:
        ++summary.passed;
        passedKeys.emplace(PassKey(report.unit), report.unit.slot);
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
      case UnitEnd::kSkipped:
        ++summary.skipped;
        break;
      case UnitEnd::kRefused:
        ++summary.refused;
        break;
      case UnitEnd::kNotFlashed:
        summary.notFlashed.push_back(report);
        break;
    }
    if (UnitUnsuccessful(report.end)) summary.unsuccessful.push_back(report);
  }

  // The unit's thread: identity, the decision, the job.
  void RunUnit(const std::string& slotPath, Slot& slot) {
    const std::shared_ptr<DevicePlatform> platform = bus.platformForJob();
    UnitWindow* window = nullptr;
    std::optional<UnitWindow> unitWindow;
    UnitReport report;
    JobContext context{NoWindow(), BusContext{platform.get(), slotPath, {}, false, {}}, slot.abort};

    const std::optional<DeviceDetails> details = ReadUnitIdentity(context);
    std::string serial = details ? RecordedSerial(*details) : std::string();
    // The line's records are asked outside the lock: a slow database holds
    // up no other slot.
    std::optional<std::string> doneAtLine;
    if (details && options.doneAtLine) doneAtLine = options.doneAtLine(*details);
    bool run = false;
    {
      std::unique_lock lock(mutex);
      report.unit = IdentifyLocked(lock, slotPath, serial);
      report.unit.identity = details;
      run = DecideLocked(details, doneAtLine, report);
    }
    JobWindow& shown = view.UnitStarted(report.unit);
    // No unit is flashed unrecorded: its start, or another's record, could
    // not be written.
    if (run && !view.RecordsWhole()) {
      run = false;
      report.end = UnitEnd::kNotFlashed;
      report.lastLine = "the log could not be written";
    }
    if (run) {
      window = &unitWindow.emplace(shown);
      JobContext job{*window, context.bus, slot.abort};
      job.gone = &slot.gone;
      job.ending = &ending;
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
    slot.sameSerialSlot.clear();
    slot.finished.store(false);
    slot.abort.store(0);
    slot.gone.store(false);
    slot.thread = std::thread([this, path, &slot] { RunUnit(path, slot); });
  }

  // Joins the threads that have ended and gives a slot whose device came back
  // meanwhile its turn.
  void ReapLocked() {
    for (auto& [path, slot] : slots) {
      if (!slot->thread.joinable() || !slot->finished.load()) continue;
      slot->thread.join();
      if (!slot->waitingTurn || !slot->present) continue;
      slot->waitingTurn = false;
      if (stopping || CountReachedLocked() || !view.RecordsWhole()) {
        NotFlashedLocked(path);
      } else {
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
        ListDeviceCandidates(BusContext{bus.watcher, {}, {}, false, {}});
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
          // Its job learns it at its next safe point rather than at its next timeout.
          if (slot->thread.joinable()) slot->gone.store(true);
          departed.push_back(path);
        }
      }
      // A unit waiting for the others' identities waits no longer for one that left.
      if (!departed.empty()) identityRead.notify_all();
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
      if (stopping || CountReachedLocked() || (options.once && !first) || !view.RecordsWhole()) {
        NotFlashedLocked(path);
        continue;
      }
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
      ending.store(true);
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
    // A log that cannot be written: no unit is flashed unrecorded.
    if (!view.RecordsWhole() && !RunningLocked()) return true;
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
      if (stopAsked) {
        s.stopping = true;
        s.ending.store(true);
      }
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
