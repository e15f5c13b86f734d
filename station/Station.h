#pragma once

#include <functional>
#include <memory>

#include "platform/DevicePlatform.h"
#include "station/StationTypes.h"
#include "station/StationView.h"

// The bus a station works on: one platform it lists the devices on, and one
// platform per job (the same thread-safe instance for the simulated bus; a
// fresh instance of the real platform for each, so that no job's requests
// share a handle table with another's).
struct StationBus {
  DevicePlatform* watcher = nullptr;
  std::function<std::shared_ptr<DevicePlatform>()> platformForJob;
};

// Flashes every bootloader device on the bus, each on a thread of its own,
// several at once, until stopRequested says so (Ctrl-C, SIGTERM), --count units
// have had their job, or with --once the devices attached at the start are done.
//
// The bus is listed again every kRelistMs on the active clock, and sooner when
// the platform's own notice (DevicePlatform::WatchBus: the udev monitor on
// Linux) says a device arrived or left: a device that arrives is given its
// job; one that leaves is shown as gone, and a job still running on it ends
// at its next safe point (its context's gone flag) with the failure line of the
// step it was in. Units are decided once every present unit's identity is
// known, so two with one serial see each other; a unit given no job (--count
// met, --once, the station ending, a log that takes no more) is "not flashed". The notice is
// registered before the first list is taken, so a device there at the start, or arriving in
// between, is neither missed nor given its job twice.
//
// Each job runs with a context of its own: its platform from the bus, the one
// slot it may open, its own abort flag. When the station ends, every running
// job is aborted at its next safe point (its device restarted), and the summary
// is shown once all have ended.
class Station {
 public:
  static constexpr std::uint32_t kRelistMs = 200;
  static constexpr std::uint32_t kNoticeSliceMs = 20;

  Station(StationOptions options, StationBus bus, StationView& view,
          std::function<bool()> stopRequested);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  StationSummary Run();

 private:
  struct State;
  void AwaitNextListing(bool watched);
  std::unique_ptr<State> state_;
};
